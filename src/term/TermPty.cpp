#include "TermPty.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vantle {

namespace {
constexpr qsizetype kReadChunk = 256 * 1024;
}

TermPty::TermPty(QObject *parent)
    : QObject(parent) {}

TermPty::~TermPty() {
    stop();
}

bool TermPty::start(const QString &program, const QStringList &arguments, int columns, int rows) {
    if (m_master >= 0)
        return false;
    std::vector<QByteArray> args;
    args.push_back(program.toLocal8Bit());
    for (const QString &a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return false;
    if (pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        unsetenv("COLUMNS");
        unsetenv("LINES");
        execvp(argv[0], argv.data());
        _exit(127);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_pid = pid;
    m_buffer.resize(kReadChunk);
    m_notifier = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TermPty::readAvailable);
    return true;
}

void TermPty::readAvailable() {
    const ssize_t n = ::read(m_master, m_buffer.data(), size_t(m_buffer.size()));
    if (n > 0) {
        emit output(QByteArray(m_buffer.constData(), qsizetype(n)));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // EOF or EIO: the program closed its side.
    closePty();
    int status = -1;
    if (m_pid > 0 && ::waitpid(m_pid, &status, 0) != m_pid)
        status = -1;
    m_pid = -1;
    emit finished(status);
}

void TermPty::write(std::string_view bytes) {
    while (m_master >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
        } else if (n < 0 && errno == EAGAIN) {
            usleep(1000);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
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

void TermPty::closePty() {
    m_notifier.reset();
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

void TermPty::stop() {
    closePty();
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
