#include "HostsLogic.h"

#include "logic/HostServiceLogic.h"
#include "nav/MenuLogic.h"
#include "settings/ConfigsLogic.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>

#include <qcoro/qcoroprocess.h>

Q_LOGGING_CATEGORY(lcHosts, "vantle.hosts")

namespace vantle {

namespace {
HostsLogic::TermOpener &termOpener() {
    static HostsLogic::TermOpener opener;
    return opener;
}
} // namespace

void HostsLogic::setTermOpener(TermOpener opener) { termOpener() = std::move(opener); }

HostsLogic::HostsLogic() : m_state(&Registry::instance().putNew<HostsState>()) {
    // The update check runs once, quietly, when the host list first starts.
    Registry::instance().putNew<ConfigsLogic>().checkUpdate(false);
}

int HostsLogic::parsePingOutput(const QString &output) {
    static const QRegularExpression reply(QStringLiteral(R"(time[=<]\s*([0-9]+(?:\.[0-9]+)?)\s*ms)"));
    const QRegularExpressionMatch match = reply.match(output);
    if (!match.hasMatch())
        return -1;
    // Whole microseconds first, then truncated to milliseconds.
    const qint64 micros = qint64(match.captured(1).toDouble() * 1000.0 + 0.5);
    return int(micros / 1000);
}

QCoro::Task<int> HostsLogic::getPing(QString address) {
    if (m_pinging.contains(address))
        co_return m_state->pingMap.value().value(address, -1);
    m_pinging.insert(address);
    QPointer<HostsLogic> self(this);
    int result = -1;
    // An address is one argument and never an option.
    if (!address.isEmpty() && !address.startsWith(QLatin1Char('-'))) {
        QProcess process;
        process.setProgram(QStringLiteral("ping"));
        process.setArguments({QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                              QString::number(kPingTimeoutSeconds), QStringLiteral("--"), address});
        auto coro = qCoro(process);
        const bool started = co_await coro.start();
        if (started) {
            co_await coro.waitForFinished(std::chrono::seconds(kPingTimeoutSeconds + 3));
            if (process.state() != QProcess::NotRunning)
                process.kill();
            result = parsePingOutput(QString::fromLocal8Bit(process.readAllStandardOutput()));
        } else {
            qCDebug(lcHosts) << "Ping error:" << process.errorString();
        }
    }
    if (!self)
        co_return result;
    m_pinging.remove(address);
    QHash<QString, int> pings = m_state->pingMap.value();
    pings.insert(address, result);
    m_state->pingMap.set(pings);
    co_return result;
}

QCoro::Task<Result<void>> HostsLogic::getClouds() {
    QPointer<HostsState> state(m_state);
    Result<QList<SynV2>> listed = co_await CloudSync::listClouds();
    if (!listed)
        co_return fail(listed.error());
    if (state)
        state->clouds.set(std::move(*listed));
    co_return Result<void>{};
}

void HostsLogic::newConnectTerm(const QString &hostId) {
    if (!Registry::instance().putNew<HostServiceLogic>().getHostById(hostId))
        return;
    if (termOpener())
        termOpener()(hostId, 0);
    goToPage(QStringLiteral("term"));
}

void HostsLogic::batchConnect() {
    const QStringList selected = m_state->selectedHosts.value();
    auto &hosts = Registry::instance().putNew<HostServiceLogic>();
    for (const QString &id : selected)
        if (hosts.getHostById(id) && termOpener())
            termOpener()(id, 0);
    goToPage(QStringLiteral("term"));
    m_state->selectedHosts.set({});
}

void HostsLogic::setSelected(const QString &hostId, bool selected) {
    QStringList ids = m_state->selectedHosts.value();
    if (selected && !ids.contains(hostId))
        ids.append(hostId);
    else if (!selected)
        ids.removeAll(hostId);
    m_state->selectedHosts.set(ids);
}

} // namespace vantle
