#pragma once

#include "http/CloudSync.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

namespace vantle {

class SshConfig;

class HostsState : public QObject {
    Q_OBJECT
public:
    // Ticked hosts, in the order they were ticked.
    Reactive<QStringList> selectedHosts;
    Reactive<QString> filterGroupId{QStringLiteral("all")};
    // The search field's text as typed, kept while the page is rebuilt; keyword is it trimmed.
    Reactive<QString> searchController;
    Reactive<QString> keyword;
    // Last ping per address in milliseconds; -1 for no reply.
    Reactive<QHash<QString, int>> pingMap;
    Reactive<bool> openSync{false};
    // The cloud backups, as the last getClouds listed them.
    Reactive<QList<SynV2>> clouds;
    Reactive<QString> hoverId;
};

// The host list's controller: pings, opening hosts in terminals, the selection.
class HostsLogic : public Controller {
    Q_OBJECT
public:
    static constexpr int kPingTimeoutSeconds = 2;
    // Opens a host in a terminal tab (pane 0 is the main pane); installed by the terminal page.
    using TermOpener = std::function<void(const QString &hostId, int pane)>;

    HostsLogic();
    HostsState &state() const { return *m_state; }

    // One echo through the system's ping; the first reply's time in whole milliseconds, or -1.
    // Stored in pingMap; only one ping per address runs at a time.
    QCoro::Task<int> getPing(QString address);
    // Parses ping's output: the first reply's time, truncated to milliseconds, or -1.
    static int parsePingOutput(const QString &output);

    // Lists the cloud backups into clouds; on a failure the list stays as it was.
    QCoro::Task<Result<void>> getClouds();

    void newConnectTerm(const QString &hostId);
    // Opens every ticked host that still exists, then clears the selection.
    void batchConnect();
    // Adds the concrete hosts of ~/.ssh/config (its Host names without wildcards) as hosts of
    // the group kImportGroupName, each under its alias as name and address (the connection
    // reads the file again for the rest), with the file's port and user and no password. An
    // alias some host already has as its address is left out. Gives how many were added.
    static constexpr const char *kImportGroupName = "SSH 配置";
    Result<int> importSshConfig(const SshConfig &config);
    void setSelected(const QString &hostId, bool selected);
    void clearPings() { m_state->pingMap.set({}); }
    bool isPinging(const QString &address) const { return m_pinging.contains(address); }

    static void setTermOpener(TermOpener opener);

private:
    HostsState *m_state;
    QSet<QString> m_pinging;
};

} // namespace vantle
