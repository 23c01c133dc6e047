#pragma once

// The user's SSH agent (the socket SSH_AUTH_SOCK names), as the login uses it: the keys it
// holds, and a stand-in agent that libssh talks to during the login. The stand-in shows libssh
// only the keys chosen for this server and passes their signing on to the real agent, so that
// a user with many keys in the agent is not refused for too many attempts before the password.
// Both run on the worker's side; the stand-in answers from a thread of its own, because libssh
// waits for each answer.

#include "util/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>

namespace vantle::ssh::Internal {

struct AgentKey {
    QByteArray blob; // the public key in the SSH wire form
    QString comment;
};

// The agent's keys in its order; an error when it cannot be reached in time or answers
// something else than a key list.
Result<QList<AgentKey>> listAgentKeys(const QString &socketPath, std::chrono::milliseconds timeout);

class AgentFilter {
public:
    AgentFilter(QString socketPath, QList<AgentKey> keys);
    // Ends the stand-in's thread and closes its end of the pair.
    ~AgentFilter();
    AgentFilter(const AgentFilter &) = delete;
    AgentFilter &operator=(const AgentFilter &) = delete;

    // The end of the socket pair for libssh, which takes it (and closes it); -1 when no pair
    // could be made or the end was taken already.
    int takeClientSocket();
    // How many signatures the real agent made through the stand-in.
    int signatures() const { return m_signatures; }

private:
    void serve();
    QByteArray answer(const QByteArray &request);

    QString m_socketPath;
    QList<AgentKey> m_keys;
    int m_ours = -1;
    int m_theirs = -1;
    int m_agent = -1; // the real agent, connected at the first signing
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_signatures{0};
    std::thread m_thread;
};

} // namespace vantle::ssh::Internal
