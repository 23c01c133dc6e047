/*
 * Polls a server through the session's SSH client. start() runs every probe once, then a
 * one-second timer reruns network, CPU/memory/disk and processes on every 2nd, 3rd and 4th tick.
 * Each getter awaits runProbe, which runs that probe's command under a time limit and returns its
 * output or nothing; the getter then parses it and sets a field of TermModel. runProbe allows one
 * run per probe kind at a time, rests a probe for five minutes after a time-out, skips bash probes
 * once bash is missing, and drops results from before the last stop() through a generation
 * counter. Failures are logged at most once a minute per probe.
 */
#include "ServerMonitor.h"

#include "SshClient.h"
#include "TermModel.h"
#include "probes/MonitorModels.h"
#include "util/BoundedJson.h"
#include "util/ErrorLog.h"
#include "util/HeapTrim.h"

#include <QLoggingCategory>
#include <QPointer>

namespace vantle {

Q_LOGGING_CATEGORY(lcMonitor, "vantle.monitor")

namespace {

// File-wide, so setProbeTimeLimit changes it for every monitor; each run reads it when it starts.
std::chrono::milliseconds s_probeLimit = std::chrono::seconds(30);
constexpr qint64 kLogEveryMs = 60000;
// 300000 ms: a probe that timed out is not run again for five minutes.
constexpr qint64 kRestAfterTimeOutMs = 300000;

// error must point to a string; on failure it gets the first 200 characters of the output.
std::optional<MonitorJson> parseJson(const QString &text, QString *error) {
    MonitorJson json = parseBoundedJson<MonitorJson>(text.toStdString());
    if (json.is_discarded()) {
        *error = QStringLiteral("the output is not JSON: ") + text.left(200);
        return std::nullopt;
    }
    return json;
}

} // namespace

void ServerMonitor::setProbeTimeLimit(std::chrono::milliseconds limit) {
    s_probeLimit = limit;
}

ServerMonitor::ServerMonitor(TermModel *term)
    : QObject(term)
    , m_term(term) {
    m_infoTimer.setInterval(1000);
    connect(&m_infoTimer, &QTimer::timeout, this, &ServerMonitor::onTick);
}

// stop() first, so a restart discards earlier runs and clears their flags. The probe calls start
// side by side without waiting for one another.
void ServerMonitor::start() {
    stop();
    getDefaultPath();
    getNetWorkInfo();
    getCpuInfo();
    getMemoryInfo();
    getDisk();
    getTopCpuUserProcess();
    getSystemRunTime();
    m_infoTimer.start();
}

// The time-out rests and the missing-bash mark belonged to the old connection, so they are cleared
// as well.
void ServerMonitor::stop() {
    m_infoTimer.stop();
    // Runs of the earlier connection neither apply their results nor block new runs.
    ++m_generation;
    m_inFlight.fill(false);
    for (QElapsedTimer &t : m_timedOut)
        t.invalidate();
    m_noBash = false;
}

int ServerMonitor::inFlight() const {
    return int(std::count(m_inFlight.begin(), m_inFlight.end(), true));
}

// Tick 6, for example, runs network (6 % 2 == 0) and CPU, memory and disk (6 % 3 == 0), but not
// processes (6 % 4 == 2); tick 0 runs all of them.
void ServerMonitor::onTick() {
    ssh::SshClient *client = m_term->client();
    if (!client) {
        stop();
        return;
    }
    if (client->isClosed()) {
        stop();
        m_term->status.set(TermModel::Disconnected);
        return;
    }
    if (m_infoTick % 2 == 0)
        getNetWorkInfo();
    if (m_infoTick % 3 == 0) {
        getCpuInfo();
        getMemoryInfo();
        getDisk();
    }
    if (m_infoTick % 4 == 0)
        getTopCpuUserProcess();
    // The parsing of each round leaves freed heap behind: give it back after the first rounds
    // and then once a minute.
    if (m_infoTick % 60 == 5)
        trimHeapSoon();
    ++m_infoTick;
}

// Gives nothing when the probe is skipped or failed; callers then leave their field unchanged.
QCoro::Task<std::optional<QString>> ServerMonitor::runProbe(MonitorProbe probe) {
    const size_t kind = size_t(probe);
    if (m_inFlight[kind] || (m_noBash && monitorProbeNeedsBash(probe)) ||
        (m_timedOut[kind].isValid() && m_timedOut[kind].elapsed() < kRestAfterTimeOutMs))
        co_return std::nullopt;
    QPointer<ssh::SshClient> client = m_term->client();
    if (!client || client->isClosed())
        co_return std::nullopt;
    // Captured before awaiting, so a stop() during the run can be recognised afterwards.
    const int generation = m_generation;
    m_inFlight[kind] = true;
    QPointer<ServerMonitor> self(this);
    const Result<ssh::SshExecResult> result =
        co_await client->run(monitorProbeCommand(probe), s_probeLimit);
    // After a stop() the in-flight flag is left alone: stop() already reset it, and a newer run
    // may now own it.
    if (!self || generation != m_generation)
        co_return std::nullopt;
    m_inFlight[kind] = false;
    if (!result.ok()) {
        // A time-out is recognised only by this text in the error.
        if (result.error().contains(QLatin1String("did not finish within")))
            m_timedOut[kind].start();
        logFailure(probe, result.error());
        co_return std::nullopt;
    }
    // Exit status 127 is the shell's "command not found". Bash probes are then skipped until the
    // next stop().
    if (result->exitStatus == 127 && monitorProbeNeedsBash(probe)) {
        m_noBash = true;
        m_term->monitorProblem.set(QStringLiteral("服务器上没有 bash，CPU 和网络信息无法读取"));
        logFailure(probe, QStringLiteral("the server has no bash: ") +
                              QString::fromUtf8(result->errorOutput).trimmed());
        co_return std::nullopt;
    }
    // Invalid bytes (a command line in another encoding) become replacement characters instead
    // of costing the whole sample.
    co_return QString::fromUtf8(result->output);
}

// For example, a failure at 0 s is logged, another at 30 s is dropped, and one at 61 s is logged
// again.
void ServerMonitor::logFailure(MonitorProbe probe, const QString &message) {
    QElapsedTimer &last = m_lastLogged[size_t(probe)];
    if (last.isValid() && last.elapsed() < kLogEveryMs)
        return;
    last.start();
    QString prefix;
    switch (probe) {
    case MonitorProbe::Uptime:
        prefix = QStringLiteral("获取系统运行时间异常 ");
        break;
    case MonitorProbe::Processes:
        prefix = QStringLiteral("获取占用cpu异常 ");
        break;
    case MonitorProbe::Disks:
        prefix = QStringLiteral("获取磁盘占用异常 ");
        break;
    default:
        // These fill the panel's main figures: their failures go to the error log too.
        reportBackgroundError(monitorProbeName(probe) + QStringLiteral(" probe failed: ") +
                              message);
        return;
    }
    qCWarning(lcMonitor).noquote() << prefix + message;
}

QCoro::Task<void> ServerMonitor::getDefaultPath() {
    const std::optional<QString> output = co_await runProbe(MonitorProbe::Directory);
    if (!output)
        co_return;
    // An empty path leaves the current directory unchanged.
    const QString path = output->trimmed();
    if (!path.isEmpty())
        m_term->currentDirectory.set(path);
}

QCoro::Task<void> ServerMonitor::getSystemRunTime() {
    const std::optional<QString> output = co_await runProbe(MonitorProbe::Uptime);
    if (!output)
        co_return;
    bool ok = false;
    // The probe prints whole seconds; non-numeric or negative output is logged and ignored.
    const qint64 seconds = output->trimmed().toLongLong(&ok);
    if (!ok || seconds < 0) {
        logFailure(MonitorProbe::Uptime, QStringLiteral("not a number: ") + output->left(100));
        co_return;
    }
    m_term->runTime.set(uptimeText(seconds));
}

QCoro::Task<void> ServerMonitor::getTopCpuUserProcess() {
    const std::optional<QString> output = co_await runProbe(MonitorProbe::Processes);
    if (!output)
        co_return;
    QString error;
    const std::optional<MonitorJson> json = parseJson(*output, &error);
    if (!json) {
        logFailure(MonitorProbe::Processes, error);
        co_return;
    }
    // fromJson may throw on unexpected fields; that sample is then dropped and logged.
    try {
        m_term->topProcessInfo.set(TopProcesses::fromJson(*json));
    } catch (const std::exception &e) {
        logFailure(MonitorProbe::Processes, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> ServerMonitor::getDisk() {
    const std::optional<QString> output = co_await runProbe(MonitorProbe::Disks);
    if (!output)
        co_return;
    QString error;
    const std::optional<MonitorJson> json = parseJson(*output, &error);
    if (!json) {
        logFailure(MonitorProbe::Disks, error);
        co_return;
    }
    m_term->diskInfo.set(FileSystemData::fromJson(*json));
}

QCoro::Task<void> ServerMonitor::getMemoryInfo() {
    const std::optional<QString> output = co_await runProbe(MonitorProbe::Memory);
    if (!output)
        co_return;
    QString error;
    const std::optional<MonitorJson> json = parseJson(*output, &error);
    if (!json) {
        logFailure(MonitorProbe::Memory, error);
        co_return;
    }
    MemoryModel model;
    try {
        // When this throws, an empty model is still stored below, so the history gains the empty
        // model's usage.
        model = MemoryModel::fromJson(*json);
    } catch (const std::exception &e) {
        logFailure(MonitorProbe::Memory,
                   QStringLiteral("Error parsing MemoryModel: ") + QString::fromUtf8(e.what()));
        model = MemoryModel{};
    }
    // fromJson gives a fresh model, so the history is carried over from the stored value before
    // the new usage is appended.
    model.usageHistory = m_term->memoryInfo.value().usageHistory;
    model.addUsage(model.usage());
    m_term->memoryInfo.set(std::move(model));
}

QCoro::Task<void> ServerMonitor::getCpuInfo() {
    const std::optional<QString> output = co_await runProbe(MonitorProbe::Cpu);
    if (!output)
        co_return;
    QString error;
    const std::optional<MonitorJson> json = parseJson(*output, &error);
    if (!json) {
        logFailure(MonitorProbe::Cpu, error);
        co_return;
    }
    try {
        const CpuReport next = CpuReport::fromJson(*json);
        // The new sample is merged into the stored report instead of replacing it.
        CpuReport report = m_term->cpuInfo.value();
        report.merge(next);
        m_term->cpuInfo.set(std::move(report));
    } catch (const std::exception &e) {
        logFailure(MonitorProbe::Cpu, QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> ServerMonitor::getNetWorkInfo() {
    const std::optional<QString> output = co_await runProbe(MonitorProbe::Network);
    if (!output)
        co_return;
    QString error;
    const std::optional<MonitorJson> json = parseJson(*output, &error);
    if (!json) {
        logFailure(MonitorProbe::Network, error);
        co_return;
    }
    NetworkStatModel model = NetworkStatModel::fromJson(*json);
    const NetworkStatModel &previous = m_term->networkInfo.value();
    // Rates over the time that really passed between the two samples.
    if (!previous.networkStat.isEmpty() && m_lastNetworkSample.isValid())
        model.updateRates(previous, std::chrono::milliseconds(m_lastNetworkSample.elapsed()));
    m_lastNetworkSample.start();
    m_term->networkInfo.set(std::move(model));
}

} // namespace vantle
