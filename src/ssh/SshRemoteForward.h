#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace vantle::ssh {

class SshChannel;
class SshClient;

// A port the server listens on for us (tcpip-forward): each connection made to it arrives as
// a channel, sorted to this listener by its port.
class SshRemoteForward final : public QObject {
    Q_OBJECT
public:
    ~SshRemoteForward() override;

    QString address() const { return m_address; }
    // The port the server listens on (the one it chose when 0 was asked for).
    quint16 port() const { return m_port; }
    // Asks the server to stop listening; channels already open stay.
    void cancel();

signals:
    // A new connection; the channel is a child of the client and starts reading once the
    // handlers of this signal have returned, unless one of them held it
    // (SshChannel::holdReading).
    void incoming(vantle::ssh::SshChannel *channel, const QString &originator, int originatorPort);

private:
    SshRemoteForward(SshClient *client, int id, QString address, quint16 port);
    friend class SshClient;

    QPointer<SshClient> m_client;
    int m_id = 0;
    QString m_address;
    quint16 m_port = 0;
    bool m_cancelled = false;
};

} // namespace vantle::ssh
