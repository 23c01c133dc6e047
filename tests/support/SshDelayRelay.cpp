#include "SshDelayRelay.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <deque>

namespace vantle::test {

namespace {

// One direction of one connection: bytes read from `from` reach `to` after the delay.
class DelayedPipe : public QObject {
public:
    // Parented to the reading socket, so the pipe is deleted with it.
    DelayedPipe(QTcpSocket *from, QTcpSocket *to, std::chrono::milliseconds delay)
        : QObject(from)
        , m_from(from)
        , m_to(to)
        , m_delay(delay) {
        m_clock.start();
        m_timer.setSingleShot(true);
        // A precise timer keeps the added delay close to the milliseconds asked for.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &DelayedPipe::release);
        connect(from, &QTcpSocket::readyRead, this, [this] {
            // Example: a chunk read at 100 ms on this clock with a 50 ms delay is due at 150 ms.
            m_queue.push_back({m_clock.elapsed() + m_delay.count(), m_from->readAll()});
            arm();
        });
        connect(from, &QTcpSocket::disconnected, this, [this] {
            m_ended = true;
            arm();
        });
    }

private:
    // One timer serves the whole queue: it is set for the head only, and since every chunk gets
    // the same delay, due times never decrease along the queue.
    void arm() {
        if (m_timer.isActive())
            return;
        if (m_queue.empty()) {
            // After the source has ended, the far side is closed only once every queued byte has
            // been written.
            if (m_ended && m_to)
                m_to->disconnectFromHost();
            return;
        }
        // A head that is already overdue gives 0, so it goes out on the next turn of the event
        // loop.
        m_timer.start(int(std::max<qint64>(0, m_queue.front().first - m_clock.elapsed())));
    }
    void release() {
        // Several chunks can fall due together, so all of them are written before the timer is set
        // again.
        while (!m_queue.empty() && m_queue.front().first <= m_clock.elapsed()) {
            if (m_to)
                m_to->write(m_queue.front().second);
            m_queue.pop_front();
        }
        arm();
    }

    QPointer<QTcpSocket> m_from;
    QPointer<QTcpSocket> m_to;
    std::chrono::milliseconds m_delay;
    QElapsedTimer m_clock;
    QTimer m_timer;
    std::deque<std::pair<qint64, QByteArray>> m_queue;
    bool m_ended = false;
};

} // namespace

SshDelayRelay::SshDelayRelay(quint16 targetPort, std::chrono::milliseconds delayEachWay)
    : m_thread(std::make_unique<QThread>()) {
    // The semaphore makes the constructor wait until the thread has tried to listen, which is also
    // why port and ready may be captured by reference.
    QSemaphore ready;
    m_thread->start();
    QTcpServer *server = new QTcpServer;
    server->moveToThread(m_thread.get());
    // The server is deleted on its own thread once that thread ends.
    QObject::connect(m_thread.get(), &QThread::finished, server, &QObject::deleteLater);
    quint16 port = 0;
    QMetaObject::invokeMethod(server, [&, server, targetPort, delayEachWay] {
        if (server->listen(QHostAddress::LocalHost, 0))
            port = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, server, [=] {
            while (QTcpSocket *client = server->nextPendingConnection()) {
                // Parented to the client, so the upstream socket is deleted along with it.
                auto *upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, targetPort);
                new DelayedPipe(client, upstream, delayEachWay);
                new DelayedPipe(upstream, client, delayEachWay);
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
        ready.release();
    });
    ready.acquire();
    // Stays 0 when listening failed.
    m_port = port;
}

// Waits at most five seconds for the thread to end.
SshDelayRelay::~SshDelayRelay() {
    m_thread->quit();
    m_thread->wait(5000);
}

} // namespace vantle::test
