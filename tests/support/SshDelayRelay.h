#pragma once

// A TCP relay on 127.0.0.1 that holds every chunk for a set time in each direction before
// passing it on: a distant server on a kernel without netem. It runs on a thread of its own so
// that the program measured does not slow it down.

#include <QString>
#include <chrono>
#include <memory>

class QThread;

namespace vantle::test {

class SshDelayRelay {
public:
    SshDelayRelay(quint16 targetPort, std::chrono::milliseconds delayEachWay);
    ~SshDelayRelay();
    SshDelayRelay(const SshDelayRelay &) = delete;
    SshDelayRelay &operator=(const SshDelayRelay &) = delete;

    // The port to connect to instead of the target's; 0 when it could not listen.
    quint16 port() const { return m_port; }

private:
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
};

} // namespace vantle::test
