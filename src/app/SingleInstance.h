#pragma once

// One program per user: the first start listens on a local socket in the user's runtime folder;
// a later start hands its addresses (or a plea to come forward) to it and ends.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace vantle {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,      // this process runs the program and listens for later starts
        HandedOver, // another process runs it and took the addresses
        Failed,     // another process runs it but did not take them (see error())
        Alone,      // no hand-over possible (see error()); this process runs the program
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // The folder of the socket and its locks: $XDG_RUNTIME_DIR, else a private folder in the
    // temporary folder named after the user's id.
    static QString runtimeFolder();
    static QString socketPath();

    // Decides the role; a later start sends addresses (none: just come forward) and waits,
    // bounded, until the first one confirms.
    Role claim(const QStringList &addresses);
    const QString &error() const { return m_error; }

signals:
    // A later start asked for these addresses (empty: only to bring the window forward).
    void requested(const QStringList &addresses);

private:
    bool handOver(const QStringList &addresses);
    void serve();

    QLocalServer *m_server = nullptr;
    int m_instanceLock = -1;
    QString m_error;
};

} // namespace vantle
