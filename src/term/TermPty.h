#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <memory>
#include <string_view>

namespace vantle {

// A program on a local pseudo terminal: its output arrives through `output`, in pieces of at
// most the read buffer's size, so that a flood never holds the event loop for long.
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

signals:
    void output(const QByteArray &bytes);
    // The program ended (or the pty closed); the exit status as waitpid gives it, or -1.
    void finished(int status);

private:
    void readAvailable();
    void closePty();

    int m_master = -1;
    int m_pid = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_buffer;
};

} // namespace vantle
