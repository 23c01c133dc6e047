#pragma once

// The ZMODEM multiplexer of a terminal session: it sits between the shell's byte streams and
// the terminal. Outside a transfer the shell's output goes to the terminal and the keyboard's
// text to the shell, with a scan per chunk for ZDLE, the byte that starts every ZMODEM header.
// When the output carries a valid start header (a sender's ZRQINIT or a receiver's ZRINIT), the
// bytes before it still reach the terminal, a ZmodemSession takes over both streams, keyboard
// text is dropped (Ctrl+C cancels the transfer), and when the session ends the terminal gets
// the stream back.

#include "ZmodemSession.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string_view>

namespace vantle {

class ZmodemMux : public QObject {
    Q_OBJECT
public:
    struct Io {
        // The shell's bytes for the terminal (UTF-8, possibly split anywhere).
        std::function<void(std::string_view)> toTerminal;
        // Text for the terminal: the handlers' and the session's messages.
        std::function<void(const QString &)> writeText;
        std::function<void(const QByteArray &)> toShell;
        // Bytes given to toShell that have not gone out yet.
        std::function<qint64()> shellPending;
    };
    ZmodemMux(Io io, ZmodemHandlers handlers, QObject *parent = nullptr);
    ~ZmodemMux() override;

    // Output of the shell.
    void receive(const char *data, qsizetype size);
    void receive(const QByteArray &data) { receive(data.constData(), data.size()); }
    // Text typed or pasted into the terminal.
    void keyboard(const QString &text);
    // The shell's channel has sent some of what was written.
    void outputDrained();
    // The shell has ended: a running transfer ends at once.
    void shellClosed();

    bool isActive() const { return m_session != nullptr; }
    ZmodemSession *session() const { return m_session; }

signals:
    void transferStarted();
    void transferEnded();

private:
    void scan(const char *data, qsizetype size);
    void start(ZmodemSession::Role role, const char *data, qsizetype size);
    void onEnded(const QByteArray &rest);
    void flushHeld();

    Io m_io;
    ZmodemHandlers m_handlers;
    QPointer<ZmodemSession> m_session;
    // The beginning of what may be a start header split across chunks.
    QByteArray m_held;
    QTimer m_heldTimer;
};

} // namespace vantle
