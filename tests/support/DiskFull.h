#pragma once

// A full disk for this process: while a DiskFull lives, no regular file can grow beyond `bytes`;
// a write past it fails with EFBIG (the signal the kernel would raise is ignored meanwhile).
// Works for root too, where taking away write permissions does not.

#include <csignal>
#include <sys/resource.h>

namespace vantle::test {

class DiskFull {
public:
    explicit DiskFull(rlim_t bytes = 0) {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_before;
        small.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~DiskFull() {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    DiskFull(const DiskFull &) = delete;
    DiskFull &operator=(const DiskFull &) = delete;

    bool active() const { return m_active; }

private:
    rlimit m_before{};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};

} // namespace vantle::test
