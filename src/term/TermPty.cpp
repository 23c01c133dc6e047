/*
 * Runs a program on a pseudo terminal and carries its output over to the object's thread. start
 * forks the program and launches readLoop on a thread, which polls the master and a wake pipe,
 * appends reads to m_pending under m_mutex, and posts at most one queued deliver at a time.
 * deliver swaps the batch out, wakes the reader and emits output. After end of file it joins the
 * reader, closes the master, reaps the child and emits finished once. stop wakes the reader
 * through the pipe before hanging up on the child.
 */
#include "TermPty.h"

#include <QMetaObject>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vantle {

TermPty::TermPty(QObject *parent)
    : QObject(parent) {}

TermPty::~TermPty() {
    stop();
}

bool TermPty::start(const QString &program, const QStringList &arguments, int columns, int rows) {
    // A second start is refused while a pty or a reader thread still exists.
    if (m_master >= 0 || m_reader.joinable())
        return false;
    // argv points into the buffers of args, so args must stay alive until execvp in the child.
    std::vector<QByteArray> args;
    args.push_back(program.toLocal8Bit());
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // O_CLOEXEC keeps the wake pipe out of the executed program.
    if (::pipe2(m_wakeFds, O_CLOEXEC) != 0)
        return false;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        ::close(m_wakeFds[0]);
        ::close(m_wakeFds[1]);
        m_wakeFds[0] = m_wakeFds[1] = -1;
        return false;
    }
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        unsetenv("COLUMNS");
        unsetenv("LINES");
        execvp(argv[0], argv.data());
        // Exit status 127 is reported when the program cannot be executed.
        _exit(127);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_pid = pid;
    m_eof = false;
    m_stopping = false;
    m_finishedSent = false;
    // The thread starts last, because it reads m_master and m_wakeFds as soon as it runs.
    m_reader = std::thread([this] { readLoop(); });
    return true;
}

void TermPty::readLoop() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Back-pressure: while 256 KiB or more is unconsumed, the reader waits for deliver or
            // stop. The program then blocks once the kernel's pty buffer fills.
            m_consumed.wait(lock, [this] { return m_stopping || m_pending.size() < kMaxPending; });
            if (m_stopping)
                return;
        }
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wakeFds[0], POLLIN, 0}};
        // A poll failure other than EINTR leaves the loop. The code after the loop still marks end
        // of file, so finished is emitted.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Readable data on the wake pipe means joinReader asked the thread to stop.
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(m_master, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(m_mutex);
        if (n > 0)
            m_pending.append(buffer.data(), qsizetype(n));
        else
            m_eof = true; // EOF, or EIO once the program's side is closed
        // Reads that arrive before the posted deliver runs join the same batch, giving one output
        // signal per event-loop turn.
        if (!m_deliveryPosted) {
            m_deliveryPosted = true;
            QMetaObject::invokeMethod(this, &TermPty::deliver, Qt::QueuedConnection);
        }
        if (m_eof)
            return;
    }
    std::lock_guard lock(m_mutex);
    m_eof = true;
    if (!m_deliveryPosted) {
        m_deliveryPosted = true;
        QMetaObject::invokeMethod(this, &TermPty::deliver, Qt::QueuedConnection);
    }
}

void TermPty::deliver() {
    QByteArray bytes;
    bool eof = false;
    {
        std::lock_guard lock(m_mutex);
        bytes.swap(m_pending);
        eof = m_eof;
        m_deliveryPosted = false;
    }
    // The notify comes after the lock is released, letting a reader blocked on the 256 KiB limit
    // continue.
    m_consumed.notify_one();
    if (!bytes.isEmpty())
        emit output(bytes);
    if (!eof || m_finishedSent)
        return;
    // At end of file the reader has returned or is returning, so the join cannot block for long.
    // joinReader also closes the wake pipe.
    joinReader();
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    int status = -1;
    // Waiting blocks until the child exits. If waitpid fails, -1 is reported.
    if (m_pid > 0 && ::waitpid(m_pid, &status, 0) != m_pid)
        status = -1;
    m_pid = -1;
    m_finishedSent = true;
    emit finished(status);
}

void TermPty::write(std::string_view bytes) {
    // Partial writes continue from where they stopped, and EINTR retries. Any other error or a
    // zero-byte write ends the attempt quietly.
    while (m_master >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(size_t(n));
        else if (!(n < 0 && errno == EINTR))
            return;
    }
}

void TermPty::resize(int columns, int rows, int pixelWidth, int pixelHeight) {
    if (m_master < 0)
        return;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_xpixel = static_cast<unsigned short>(pixelWidth);
    size.ws_ypixel = static_cast<unsigned short>(pixelHeight);
    ::ioctl(m_master, TIOCSWINSZ, &size);
}

void TermPty::joinReader() {
    if (m_reader.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            // Both places the reader can block are woken: the condition wait via m_stopping and
            // poll via the pipe byte.
            m_stopping = true;
        }
        m_consumed.notify_one();
        if (m_wakeFds[1] >= 0)
            (void)!::write(m_wakeFds[1], "x", 1);
        m_reader.join();
    }
    for (int &fd : m_wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TermPty::stop() {
    joinReader();
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGHUP);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            usleep(10000);
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
}

} // namespace vantle
