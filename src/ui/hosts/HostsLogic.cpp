/*
 * Runs the host list's actions on the shared HostsState. These are pinging addresses through the
 * system's ping, importing the hosts of ~/.ssh/config, listing cloud backups, keeping the
 * selection and opening hosts in terminals. Terminal tabs open through one process-wide callback
 * installed by setTermOpener; until it is set, opening a host only switches to the term page.
 * Pings run as coroutines: m_pinging holds the addresses in flight, and each result is written
 * into pingMap by setting a changed copy of the whole map.
 */
#include "HostsLogic.h"

#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "nav/MenuLogic.h"
#include "openssh/SshConfig.h"
#include "settings/ConfigsLogic.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <qcoro/qcoroprocess.h>

Q_LOGGING_CATEGORY(lcHosts, "vantle.hosts")

namespace vantle {

namespace {
// A function-local static holds the callback. It stays empty until setTermOpener installs one, and
// every HostsLogic shares it.
HostsLogic::TermOpener &termOpener() {
    static HostsLogic::TermOpener opener;
    return opener;
}
} // namespace

void HostsLogic::setTermOpener(TermOpener opener) {
    termOpener() = std::move(opener);
}

HostsLogic::HostsLogic()
    : m_state(&Registry::instance().putNew<HostsState>()) {
    // The update check runs once, quietly, when the host list first starts.
    Registry::instance().putNew<ConfigsLogic>().checkUpdate(false);
}

int HostsLogic::parsePingOutput(const QString &output) {
    static const QRegularExpression reply(
        QStringLiteral(R"(time[=<]\s*([0-9]+(?:\.[0-9]+)?)\s*ms)"));
    // Only the first reply counts. "time=12.7 ms" gives 12700.5, so 12700 microseconds, then 12
    // ms. "time=0.046 ms" gives 46 microseconds, so 0, which pingText shows as "-". Output with no
    // time, such as a timeout, gives -1.
    const QRegularExpressionMatch match = reply.match(output);
    if (!match.hasMatch())
        return -1;
    // Whole microseconds first, then truncated to milliseconds.
    const qint64 micros = qint64(match.captured(1).toDouble() * 1000.0 + 0.5);
    return int(micros / 1000);
}

Result<int> HostsLogic::importSshConfig(const SshConfig &config) {
    auto &hostService = Registry::instance().putNew<HostServiceLogic>();
    auto &groupService = Registry::instance().putNew<GroupServiceLogic>();
    // Addresses of the stored hosts. An imported alias becomes a host's address, so running the
    // import a second time adds nothing.
    QSet<QString> known;
    for (const HostModelPtr &host : hostService.state().hosts.value())
        known.insert(host->ipAddress);
    QStringList aliases;
    for (const QString &alias : config.concreteHosts())
        if (!known.contains(alias) && !alias.startsWith(QLatin1Char('-')))
            aliases << alias;
    // With nothing new, the method returns before the import group is looked up or created.
    if (aliases.isEmpty())
        return 0;
    const QString groupName = QString::fromUtf8(kImportGroupName);
    GroupModelPtr group;
    // The group is matched by name only; if several groups share the name, the last one listed is
    // used.
    for (const GroupModelPtr &existing : groupService.allGroups())
        if (existing->name == groupName)
            group = existing;
    if (!group) {
        group = std::make_shared<GroupModel>();
        group->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        group->name = groupName;
        group->color = QStringLiteral("FF607D8B");
        // A failed group add ends the import before any host is written.
        if (Result<void> added = groupService.addGroup(group); !added)
            return fail(added.error());
    }
    // USER from the environment, or the home folder's name when USER is unset, fills in for a
    // missing User entry.
    const QString localUser = qEnvironmentVariable("USER", QDir::home().dirName());
    int added = 0;
    for (const QString &alias : aliases) {
        const SshConfigEntry entry = config.resolve(alias);
        auto host = std::make_shared<HostModel>();
        host->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        host->name = alias;
        host->ipAddress = alias;
        host->port = entry.port.value_or(22);
        host->username = entry.user.isEmpty() ? localUser : entry.user;
        host->groupId = group->id;
        // A failure stops the import at that alias and returns the error; hosts stored before it
        // stay stored.
        if (Result<void> stored = hostService.addHost(host); !stored)
            return fail(stored.error());
        ++added;
    }
    return added;
}

QCoro::Task<int> HostsLogic::getPing(QString address) {
    // A second call for an address already in flight doesn't wait: it returns that address's last
    // stored ping, or -1.
    if (m_pinging.contains(address))
        co_return m_state->pingMap.value().value(address, -1);
    m_pinging.insert(address);
    // Tells, after the awaits, whether this object still exists.
    QPointer<HostsLogic> self(this);
    int result = -1;
    // An alias of ~/.ssh/config is pinged at the name the file gives it. An address is one
    // argument and never an option.
    const QString configured = SshConfig::load().resolve(address).hostName;
    const QString target = configured.isEmpty() ? address : configured;
    if (!target.isEmpty() && !target.startsWith(QLatin1Char('-'))) {
        QProcess process;
        process.setProgram(QStringLiteral("ping"));
        // -c 1 sends one echo, -W bounds the wait for the reply, and -- ends the options so the
        // target is always read as an address.
        process.setArguments({QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"),
                              QString::number(kPingTimeoutSeconds), QStringLiteral("--"), target});
        auto coro = qCoro(process);
        const bool started = co_await coro.start();
        if (started) {
            // The process gets three seconds beyond ping's own timeout, so 5 in all. A process
            // still running then is killed, and whatever it printed is parsed.
            co_await coro.waitForFinished(std::chrono::seconds(kPingTimeoutSeconds + 3));
            if (process.state() != QProcess::NotRunning)
                process.kill();
            result = parsePingOutput(QString::fromLocal8Bit(process.readAllStandardOutput()));
        } else {
            qCDebug(lcHosts) << "Ping error:" << process.errorString();
        }
    }
    // The object was destroyed during the awaits, so none of its members are touched.
    if (!self)
        co_return result;
    m_pinging.remove(address);
    // A failed start or a missing reply stores -1, so the address counts as pinged and
    // pingVisibleRows won't start it again.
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
    // clouds is written only after a successful listing, and only if the state still exists after
    // the await.
    if (state)
        state->clouds.set(std::move(*listed));
    co_return Result<void>{};
}

void HostsLogic::newConnectTerm(const QString &hostId) {
    if (!Registry::instance().putNew<HostServiceLogic>().getHostById(hostId))
        return;
    // Without an opener the term page is still shown, but no tab opens.
    if (termOpener())
        termOpener()(hostId, 0);
    goToPage(QStringLiteral("term"));
}

void HostsLogic::batchConnect() {
    const QStringList selected = m_state->selectedHosts.value();
    auto &hosts = Registry::instance().putNew<HostServiceLogic>();
    // Hosts open in the order they were ticked; ids whose host has been deleted are skipped.
    for (const QString &id : selected)
        if (hosts.getHostById(id) && termOpener())
            termOpener()(id, 0);
    goToPage(QStringLiteral("term"));
    // The selection is cleared even when no host could be opened.
    m_state->selectedHosts.set({});
}

void HostsLogic::setSelected(const QString &hostId, bool selected) {
    QStringList ids = m_state->selectedHosts.value();
    // A repeated tick adds nothing, and an untick removes every copy of the id; the list is set
    // back even when nothing changed.
    if (selected && !ids.contains(hostId))
        ids.append(hostId);
    else if (!selected)
        ids.removeAll(hostId);
    m_state->selectedHosts.set(ids);
}

} // namespace vantle
