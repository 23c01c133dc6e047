#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

namespace vantle {

// A program on a local pseudo terminal. A reader thread drains the pty while the interface
// thread parses what came before, and hands the output over in batches (one `output` signal
// per turn of the event loop, however many reads it took), so that a flood neither stalls the
// program nor floods the event loop. The reader waits while too much is still unconsumed.
class TermPty : public QObject {
    Q_OBJECT
public:
    explicit TermPty(QObject *parent = nullptr);
    ~TermPty() override;

    // Starts the program with TERM=xterm-256color at the given size; false when the pty or the
    // process cannot be created.
    bool start(const QString &program, const QStringList &arguments, int columns, int rows);
    void write(std::string_view bytes);
    void resize(int columns, int rows, int pixelWidth = 0, int pixelHeight = 0);
    bool isRunning() const { return m_pid > 0; }
    // Ends the program (SIGHUP) and closes the pty.
    void stop();

    static constexpr qsizetype kMaxPending = 256 * 1024;

signals:
    void output(const QByteArray &bytes);
    // The program ended (or the pty closed) and all its output has been delivered; the exit
    // status as waitpid gives it, or -1.
    void finished(int status);

private:
    void readLoop();
    void deliver();
    void joinReader();

    int m_master = -1;
    int m_pid = -1;
    int m_wakeFds[2] = {-1, -1}; // wakes the reader to stop
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_consumed;
    QByteArray m_pending;
    bool m_deliveryPosted = false;
    bool m_eof = false;
    bool m_stopping = false;
    bool m_finishedSent = false;
};

} // namespace vantle
