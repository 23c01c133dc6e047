/*
 * Decides whether this process is the user's first start. A blocking start lock lets one start
 * decide at a time. A non-blocking instance lock, held for the life of the process, marks the
 * first start, which then listens on a local socket. A later start connects, sends the greeting,
 * one "open" line per address and "end", then waits for "ok" or "error <text>". The first start's
 * serve reads each connection into its own buffer and emits requested with the addresses.
 */
#include "SingleInstance.h"

#include "util/FileUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "vantle.instance")

namespace vantle {

namespace {

// Twelve bytes long, which is why serve checks the prefix only once twelve bytes have arrived.
constexpr const char *kGreeting = "VANTLEPRO 1\n";
// The most one connection may send; more aborts it.
constexpr qsizetype kMaxMessage = 64 * 1024;
constexpr int kMaxAddresses = 64;
// Bounds the later start's waits and how long the first start keeps an unfinished connection.
constexpr int kAnswerLimitMs = 10000;

int openLock(const QString &path) {
    // O_CREAT makes the lock file exist on first use. O_CLOEXEC keeps the descriptor out of child
    // processes, and closing it releases its flock.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
    // Closing the instance lock lets the next start become the first.
    if (m_instanceLock >= 0)
        ::close(m_instanceLock);
}

QString SingleInstance::runtimeFolder() {
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    // The runtime folder is used only when it is set and exists. Otherwise, with uid 1000, the
    // folder is <temp>/vantlepro-1000.
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return QDir::tempPath() + QStringLiteral("/vantlepro-%1").arg(::getuid());
}

QString SingleInstance::socketPath() {
    return runtimeFolder() + QStringLiteral("/vantlepro.socket");
}

SingleInstance::Role SingleInstance::claim(const QStringList &addresses) {
    const QString folder = runtimeFolder();
    if (const Result<void> made = ensurePrivateFolder(folder); !made.ok()) {
        m_error = made.error();
        // Without a private folder there is no lock or socket: this process runs on its own.
        return Role::Alone;
    }

    // Deciding is done by one start at a time: the first one listens before the next one looks,
    // so a later start always finds the socket ready.
    const int deciding = openLock(folder + QStringLiteral("/vantlepro.start.lock"));
    // Blocks while another start is deciding.
    if (deciding < 0 || ::flock(deciding, LOCK_EX) != 0) {
        if (deciding >= 0)
            ::close(deciding);
        m_error = QStringLiteral("Cannot lock %1.").arg(folder);
        return Role::Alone;
    }
    const int instance = openLock(folder + QStringLiteral("/vantlepro.lock"));
    // Success means no running process holds the instance lock, so this one is first.
    if (instance >= 0 && ::flock(instance, LOCK_EX | LOCK_NB) == 0) {
        m_instanceLock = instance; // held while the program runs
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        // Done only while holding the instance lock, so no running first start can own this socket
        // file.
        QLocalServer::removeServer(socketPath()); // left by a program that crashed
        const bool listening = m_server->listen(socketPath());
        ::close(deciding);
        // The instance lock stays held on failure, so later starts still try to hand over to this
        // process.
        if (!listening) {
            m_error = QStringLiteral("Cannot listen on %1: %2")
                          .arg(socketPath(), m_server->errorString());
            return Role::Alone;
        }
        serve();
        return Role::First;
    }
    if (instance >= 0)
        ::close(instance);
    ::close(deciding);
    // The deciding lock is released before connecting, so other starts are not held up during the
    // hand-over.
    return handOver(addresses) ? Role::HandedOver : Role::Failed;
}

bool SingleInstance::handOver(const QStringList &addresses) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kAnswerLimitMs)) {
        m_error = QStringLiteral("VantlePro is running but does not answer on %1: %2")
                      .arg(socketPath(), socket.errorString());
        return false;
    }
    QByteArray message = kGreeting;
    for (const QString &address : addresses)
        message += "open " + address.toUtf8() + '\n';
    message += "end\n";
    socket.write(message);
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    // Stops at the first newline, at the time limit, or at 64 bytes. Unsent bytes are flushed
    // before waiting for an answer. qMax keeps the wait at one millisecond or more.
    while (!answer.contains('\n') && clock.elapsed() < kAnswerLimitMs && answer.size() < 64) {
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(int(kAnswerLimitMs - clock.elapsed()));
        else if (!socket.waitForReadyRead(int(qMax<qint64>(1, kAnswerLimitMs - clock.elapsed()))))
            break;
        answer += socket.readAll();
    }
    // Only "ok" counts. "error " is followed by the first start's reason; silence or anything else
    // gets a generic message.
    if (answer.startsWith("ok\n"))
        return true;
    m_error = answer.startsWith("error ")
                  ? QString::fromUtf8(answer.mid(6).trimmed())
                  : QStringLiteral("VantlePro is running but did not take the request.");
    return false;
}

void SingleInstance::serve() {
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            // Each connection owns a heap buffer, deleted when its socket is destroyed. The timer
            // and the handlers use the socket as context, so none of them outlive it.
            auto *buffer = new QByteArray;
            connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
            // A peer that never finishes its message is dropped.
            QTimer::singleShot(kAnswerLimitMs, socket, [socket] { socket->abort(); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->read(kMaxMessage + 1 - buffer->size());
                if (buffer->size() > kMaxMessage || (buffer->size() >= 12 &&
                                                     !buffer->startsWith(kGreeting))) {
                    socket->abort();
                    return;
                }
                // A message is complete only when it ends with "end\n". A partial one waits for
                // the next readyRead.
                if (!buffer->endsWith("end\n"))
                    return;
                QStringList addresses;
                const QList<QByteArray> lines = buffer->split('\n');
                for (const QByteArray &line : lines) {
                    // Addresses past the 64th are ignored. The greeting and "end" lines are
                    // skipped because they lack the "open " prefix. An empty list asks only to
                    // bring the window forward.
                    if (line.startsWith("open ") && addresses.size() < kMaxAddresses)
                        addresses << QString::fromUtf8(line.mid(5));
                }
                buffer->clear();
                socket->write("ok\n");
                socket->disconnectFromServer();
                // Emitted after the reply, so the later start is answered before the addresses are
                // handled.
                emit requested(addresses);
            });
        }
    });
}

} // namespace vantle
