/*
 * Watches the shell's output for a ZMODEM start header and hands both streams to a ZmodemSession
 * while a transfer runs. receive gives each chunk to the running session, or joins it to any held
 * bytes and scans it. scan sends the bytes before a candidate header to the terminal. An
 * incomplete candidate is held for up to 200 ms, after which flushHeld writes it out as plain
 * output; a complete, valid one starts a session with the header and everything after it. onEnded
 * drops the session and scans the bytes it gives back, which may start the next transfer.
 */
#include "ZmodemMux.h"

#include <cstring>

namespace vantle {

using namespace zmodem;

namespace {

// ZDLE 'B', then type, four bytes and CRC-16 as 14 hex digits.
constexpr qsizetype kStartSize = 16;

// No: not a start header; Maybe: a valid beginning cut off by the chunk's end; Sender or Receiver:
// a complete ZRQINIT or ZRINIT whose CRC matches.
enum class Start { No, Maybe, Sender, Receiver };

// What the bytes from a ZDLE on are: a complete and valid start header, its beginning, or not.
Start classify(const char *data, qsizetype size) {
    // Only the hex format can start a transfer. With size 1 (the ZDLE alone) digits is -1, no
    // digit is checked, and the result is Maybe.
    if (size >= 2 && data[1] != kHex)
        return Start::No;
    char raw[7];
    const qsizetype digits = std::min<qsizetype>(size, kStartSize) - 2;
    for (qsizetype i = 0; i < digits; ++i) {
        const int v = hexDigitValue(uint8_t(data[2 + i]));
        if (v < 0)
            return Start::No;
        // Two digits make one raw byte, high nibble first: "01" gives raw[0] = 0x01, ZRINIT.
        if (i % 2 == 0)
            raw[i / 2] = char(v << 4);
        else
            raw[i / 2] = char(raw[i / 2] | v);
    }
    // The type is checked as soon as its two digits are in, so other headers are rejected without
    // waiting for the rest.
    if (digits >= 2 && raw[0] != ZRQINIT && raw[0] != ZRINIT)
        return Start::No;
    if (size < kStartSize)
        return Start::Maybe;
    // CRC-16 over the type and four bytes, compared with the last two raw bytes read high byte
    // first.
    if (crc16(raw, 5) != quint16(uint8_t(raw[5]) << 8 | uint8_t(raw[6])))
        return Start::No;
    return raw[0] == ZRQINIT ? Start::Sender : Start::Receiver;
}

} // namespace

// A Maybe left incomplete for 200 ms is written to the terminal by flushHeld.
ZmodemMux::ZmodemMux(Io io, ZmodemHandlers handlers, QObject *parent)
    : QObject(parent)
    , m_io(std::move(io))
    , m_handlers(std::move(handlers)) {
    // A start header's beginning that nothing completes is ordinary output after all.
    m_heldTimer.setSingleShot(true);
    m_heldTimer.setInterval(200);
    connect(&m_heldTimer, &QTimer::timeout, this, &ZmodemMux::flushHeld);
}

// Disconnecting first means nothing the session emits while it is deleted reaches onEnded on a mux
// that is being destroyed.
ZmodemMux::~ZmodemMux() {
    if (m_session) {
        disconnect(m_session, nullptr, this, nullptr);
        delete m_session.data();
    }
}

void ZmodemMux::receive(const char *data, qsizetype size) {
    if (size <= 0)
        return;
    if (m_session) {
        m_session->feed(data, size);
        return;
    }
    // The held beginning and the new chunk are classified as one, so a header split across reads
    // is still found.
    if (!m_held.isEmpty()) {
        m_heldTimer.stop();
        const QByteArray joined = std::exchange(m_held, {}) + QByteArray(data, size);
        scan(joined.constData(), joined.size());
        return;
    }
    scan(data, size);
}

void ZmodemMux::scan(const char *data, qsizetype size) {
    qsizetype from = 0;
    qsizetype at = 0;
    while (at < size) {
        // Each ZDLE is a candidate; a chunk without one goes straight to the terminal.
        const void *found = std::memchr(data + at, kDle, size_t(size - at));
        if (!found)
            break;
        const qsizetype dle = static_cast<const char *>(found) - data;
        const Start kind = classify(data + dle, size - dle);
        if (kind == Start::No) {
            at = dle + 1;
            continue;
        }
        // The pads before the ZDLE belong to the header.
        qsizetype begin = dle;
        // At most two pads directly before the ZDLE are taken into the header, never bytes before
        // from.
        while (begin > from && dle - begin < 2 && data[begin - 1] == kPad)
            --begin;
        if (begin > from)
            m_io.toTerminal(std::string_view(data + from, size_t(begin - from)));
        // Everything from the candidate on is held, including any later ordinary output, until the
        // next chunk or the timer decides.
        if (kind == Start::Maybe) {
            m_held = QByteArray(data + begin, size - begin);
            m_heldTimer.start();
            return;
        }
        // A sender's ZRQINIT means this side receives; a receiver's ZRINIT means this side sends.
        // The session gets the header and all that follows it.
        start(kind == Start::Sender ? ZmodemSession::Role::Receive : ZmodemSession::Role::Send,
              data + begin, size - begin);
        return;
    }
    if (from < size)
        m_io.toTerminal(std::string_view(data + from, size_t(size - from)));
}

// Nothing is written if a session has started meanwhile or the held bytes were already taken by
// receive.
void ZmodemMux::flushHeld() {
    if (m_held.isEmpty() || m_session)
        return;
    const QByteArray held = std::exchange(m_held, {});
    m_io.toTerminal(std::string_view(held.constData(), size_t(held.size())));
}

void ZmodemMux::start(ZmodemSession::Role role, const char *data, qsizetype size) {
    ZmodemSession::Output output;
    output.write = m_io.toShell;
    output.pending = m_io.shellPending;
    output.message = m_io.writeText;
    m_session = new ZmodemSession(role, std::move(output), m_handlers, this);
    connect(m_session, &ZmodemSession::ended, this, &ZmodemMux::onEnded);
    // m_session is a QPointer, so it is null if the session was destroyed during the slots of
    // transferStarted.
    emit transferStarted();
    if (m_session)
        m_session->feed(data, size);
}

// Called from the session's own ended signal, so it is deleted later rather than at once. Its
// leftover bytes are scanned like fresh output.
void ZmodemMux::onEnded(const QByteArray &rest) {
    ZmodemSession *session = m_session;
    m_session = nullptr;
    if (session) {
        disconnect(session, nullptr, this, nullptr);
        session->deleteLater();
    }
    emit transferEnded();
    if (!rest.isEmpty())
        scan(rest.constData(), rest.size());
}

void ZmodemMux::keyboard(const QString &text) {
    if (!m_session) {
        if (m_io.toShell)
            m_io.toShell(text.toUtf8());
        return;
    }
    // Nothing typed reaches the peer's protocol; Ctrl+C is the way out.
    if (text.contains(QChar(0x03)))
        m_session->cancel();
}

void ZmodemMux::shellClosed() {
    if (m_session)
        m_session->stop(QStringLiteral("Transfer failed: the connection was closed."));
}

void ZmodemMux::outputDrained() {
    if (m_session)
        m_session->outputDrained();
}

} // namespace vantle
