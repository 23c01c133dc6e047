/*
 * Runs one ZMODEM transfer over the shell's streams, as receiver or sender. feed decodes the
 * peer's bytes and dispatches each event to onReceiveEvent or onSendEvent, which answer through
 * Output.write. The user's decisions (accepting or skipping an offer, choosing files) come back as
 * queued calls to decideOffer and filesChosen, never from inside a handler. While sending, pump
 * fills the shell channel up to kHighWater and resumes on outputDrained or a ZACK. A transfer ends
 * through finish, which hands back the rest of the current chunk after feed returns, or through
 * finishGivingBack at once; after an abort, Draining collects the shell's text and CancelTail
 * swallows the end of a peer's cancel.
 */
#include "ZmodemSession.h"

#include <QLoggingCategory>
#include <QStringDecoder>

namespace vantle {

Q_LOGGING_CATEGORY(lcZmodem, "vantle.zmodem")

using namespace zmodem;

namespace {

// File-wide and shared by every session; setTimeout changes them. s_retries is how many resends
// happen before an abort.
int s_timeoutMs = 10000;
int s_retries = 3;
// badFrame aborts on the eleventh damaged frame; successful data resets the count.
constexpr int kMaxErrors = 10;
constexpr int kDrainTick = 200;
// How long Closing waits for the sender's "OO" and CancelTail for the cancel's tail.
constexpr int kClosingWait = 500;
// The CANs and backspaces of a cancel, and the sub-packet end lrzsz flushes after them.
constexpr int kMaxCancelTail = 64;
// Advertised in our ZRINIT. Without ESCCTL, the sender escapes only its default set of bytes.
constexpr uint8_t kOurFlags = CANFDX | CANOVIO | CANFC32;
// Caps the read boundaries that drainedText may try as places where the shell's text starts.
constexpr std::size_t kMaxDrainReads = 64;
// How far back from the end of a cut-off sub-packet the shell's prompt is sought.
constexpr qsizetype kMaxShellTail = 512;

// True only for non-blank bytes with no controls but the listed ones that also decode as UTF-8
// without error.
bool isTerminalText(const QByteArray &bytes) {
    if (bytes.trimmed().isEmpty())
        return false;
    for (const char c : bytes) {
        const auto u = uint8_t(c);
        // Line ends, tabs, backspace, bell and the escape of a coloured prompt; no other control.
        if ((u < 0x20 && u != '\r' && u != '\n' && u != '\t' && u != '\b' && u != 0x07 &&
             u != 0x1b) ||
            u == 0x7f)
            return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(bytes));
    return !utf8.hasError();
}

} // namespace

// Each control or reordering character becomes '?', so a name from the peer cannot move the cursor
// or rearrange the line it is shown in.
QString zmodemPrintable(const QString &text) {
    QString out = text;
    for (QChar &c : out)
        if (zmodemIsControl(c))
            c = QLatin1Char('?');
    return out;
}

bool zmodemIsControl(QChar c) {
    const char16_t u = c.unicode();
    // C0, DEL, C1, and the marks that reorder text on screen.
    return u < 0x20 || (u >= 0x7f && u < 0xa0) || (u >= 0x202a && u <= 0x202e) ||
           (u >= 0x2066 && u <= 0x2069) || u == 0x200e || u == 0x200f || u == 0x061c;
}

// The timeout is at least 10 ms, and retries are never negative.
void ZmodemSession::setTimeout(int milliseconds, int retries) {
    s_timeoutMs = std::max(10, milliseconds);
    s_retries = std::max(0, retries);
}

// Offers

ZmodemOffer::ZmodemOffer(QPointer<ZmodemSession> session, ZmodemFileInfo info, quint64 serial)
    : info(std::move(info))
    , m_session(std::move(session))
    , m_serial(serial) {}

// A negative offset is taken as 0. The stream is returned empty; its callbacks can be set before
// the queued decision reaches the session.
std::shared_ptr<ZmodemIncomingStream> ZmodemOffer::accept(qint64 offset) {
    auto stream = std::make_shared<ZmodemIncomingStream>();
    decide(std::max<qint64>(0, offset), stream);
    return stream;
}

void ZmodemOffer::skip() {
    decide(std::nullopt, nullptr);
}

// Only the first accept or skip counts. The serial lets decideOffer refuse a decision meant for an
// earlier offer.
void ZmodemOffer::decide(std::optional<qint64> offset,
                         std::shared_ptr<ZmodemIncomingStream> stream) {
    if (m_decided)
        return;
    m_decided = true;
    // Queued: the caller sets the stream's callbacks first, and the session is never entered
    // from inside its own handler call.
    QPointer<ZmodemSession> session = m_session;
    const quint64 serial = m_serial;
    if (session)
        QMetaObject::invokeMethod(
            session.data(),
            [session, serial, offset, stream] {
                // The session may be destroyed before the queued call runs.
                if (session)
                    session->decideOffer(serial, offset, stream);
            },
            Qt::QueuedConnection);
}

// Session

ZmodemSession::ZmodemSession(Role role, Output output, ZmodemHandlers handlers, QObject *parent)
    : QObject(parent)
    , m_role(role)
    , m_output(std::move(output))
    , m_handlers(std::move(handlers))
    , m_state(role == Role::Receive ? State::WaitFile : State::AskFiles) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ZmodemSession::onTimeout);
    m_drainTimer.setInterval(kDrainTick);
    // Every feed resets m_drainQuiet, so two ticks (about 400 ms) without input end the drain;
    // fifteen ticks (3 s) end it regardless.
    connect(&m_drainTimer, &QTimer::timeout, this, [this] {
        ++m_drainTicks;
        // The text after the peer's last frame is the shell's (its prompt, once the peer has
        // left): it goes to the terminal.
        if (++m_drainQuiet >= 2 || m_drainTicks >= 15)
            finishGivingBack(drainedText());
    });
    // A start that never turns into a session ends like a silent peer.
    armTimer();
}

ZmodemSession::~ZmodemSession() {
    endIncoming(false);
}

void ZmodemSession::armTimer() {
    m_timer.start(s_timeoutMs);
}

// The timer is re-armed only if it runs. It is stopped while the user is asked, and the short
// waits of Closing and CancelTail are never extended by further input.
void ZmodemSession::feed(const char *data, qsizetype size) {
    if (m_state == State::Finished || size <= 0)
        return;
    if (m_timer.isActive() && m_state != State::Closing && m_state != State::CancelTail)
        armTimer();
    m_drainQuiet = 0;
    // Records where this read starts inside a sub-packet, a likely point for the shell's own text
    // to begin.
    if (m_state == State::Draining && m_decoder.inData() && m_drainReads.size() < kMaxDrainReads)
        m_drainReads.push_back(m_decoder.dataSize());
    // These let finish cut the remainder of the chunk being fed as the bytes given back.
    m_feedData = data;
    m_feedSize = size;
    m_feedAt = 0;
    // Handlers and output callbacks run inside the loop and may destroy the session.
    QPointer<ZmodemSession> self(this);
    while (m_feedAt < size && m_state != State::Finished) {
        if (m_state == State::Closing) {
            // The header's line end, then the sender's "OO" after our ZFIN; anything else
            // belongs to the terminal.
            const char c = data[m_feedAt];
            // Up to four line ends or XONs are skipped.
            if (isHeaderTrailer(c) && m_closingSkipped < 4) {
                ++m_feedAt;
                ++m_closingSkipped;
                continue;
            }
            // After the second 'O', the rest of the chunk goes back to the terminal.
            if (c == 'O' && m_closingOs < 2) {
                ++m_feedAt;
                if (++m_closingOs == 2)
                    finish(m_feedAt);
                continue;
            }
            // Any other byte ends the transfer; it and all that follow are given back.
            finish(m_feedAt);
            break;
        }
        if (m_state == State::CancelTail) {
            // A byte that is not part of the tail stays unconsumed, so it starts the bytes given
            // back.
            const TailByte kind = cancelTailByte(data[m_feedAt]);
            if (kind != TailByte::NotOurs)
                ++m_feedAt;
            if (kind != TailByte::More) {
                finish(m_feedAt);
                break;
            }
            continue;
        }
        Event event;
        m_feedAt += m_decoder.next(data + m_feedAt, size - m_feedAt, event);
        if (event.kind == Event::None)
            continue;
        // During Draining the abort has already been reported, so the cancel brings no second
        // message; its tail is swallowed all the same.
        if (event.kind == Event::Cancel) {
            // What follows the peer's cancel is the terminal's again.
            if (m_state != State::Draining)
                abort(QStringLiteral("Transfer cancelled by the remote side."), false);
            startCancelTail();
            continue;
        }
        // Frames after an abort are the peer's; the text before them is dropped, so only text
        // after the peer's last frame can reach the terminal.
        if (m_state == State::Draining) {
            m_decoder.takeOutside(); // the peer's, from before this frame
            m_drainReads.clear();
            continue;
        }
        if (m_role == Role::Receive)
            onReceiveEvent(event);
        else
            onSendEvent(event);
        if (!self)
            return;
    }
    // From here on, finish has no chunk to cut and gives nothing back.
    m_feedData = nullptr;
    if (self) {
        flushIncoming();
        showOutside();
    }
    // ended is emitted only after decoding stops, so the mux scans the rest outside this loop.
    if (m_endPending) {
        m_endPending = false;
        emit ended(m_rest);
    }
}

// Gives the text collected outside frames, plus the shell's text recovered from a sub-packet the
// peer never ended. Candidates begin at ESC, CR, LF or a recorded read start within the last 512
// bytes, tried from the earliest, so the longest qualifying tail wins. For 3000 bytes of data,
// starts from 2488 on are tried.
QByteArray ZmodemSession::drainedText() {
    QByteArray text = m_decoder.takeOutside();
    const std::vector<qsizetype> reads = std::exchange(m_drainReads, {});
    if (!m_decoder.inData())
        return text;
    // The peer left in the middle of a sub-packet, and what the shell printed next was read as
    // its data. The shell's text is the shortest-reaching tail of it that reads as terminal
    // text and starts where such text starts: at a read of its own, a line end, or an escape
    // sequence (a coloured prompt, bash's bracketed-paste mode before each prompt). It is
    // sought only near the end, so that a text file cut off shows no more than a few lines.
    const QByteArray data = m_decoder.takeData();
    for (qsizetype from = std::max<qsizetype>(0, data.size() - kMaxShellTail);
         from < data.size(); ++from) {
        const char c = data[from];
        const bool starts = c == '\x1b' || c == '\r' || c == '\n' ||
                            std::find(reads.begin(), reads.end(), from) != reads.end();
        if (starts && isTerminalText(data.mid(from)))
            return text + data.mid(from);
    }
    return text;
}

// Inside feed, the bytes of the chunk from consumedUpTo on are kept and emitted with ended when
// feed returns; outside feed nothing is given back.
void ZmodemSession::finish(qsizetype consumedUpTo) {
    if (m_state == State::Finished)
        return;
    if (!m_feedData) {
        finishGivingBack({});
        return;
    }
    closeDown();
    m_rest = QByteArray(m_feedData + consumedUpTo, m_feedSize - consumedUpTo);
    // Stops feed's loop at the end of the chunk.
    m_feedAt = m_feedSize;
    m_endPending = true;
}

// Emits ended at once, for calls from timers or outside feed.
void ZmodemSession::finishGivingBack(const QByteArray &rest) {
    if (m_state == State::Finished)
        return;
    closeDown();
    emit ended(rest);
}

void ZmodemSession::closeDown() {
    m_state = State::Finished;
    m_timer.stop();
    m_drainTimer.stop();
    endIncoming(false);
    m_source.reset();
}

// Shows the peer's text, or ends the transfer if that text must be the shell's.
void ZmodemSession::showOutside() {
    // While draining, the text is kept for the terminal: the shell's, if no frame follows it.
    if (m_state == State::Draining)
        return;
    QByteArray text = m_decoder.takeOutside();
    // Line ends between frames are no message.
    if (text.trimmed().isEmpty() || m_state == State::CancelTail || !m_output.message)
        return;
    // m_asked marks a sender that has asked for files, so only then does text mean the peer has
    // gone.
    if (m_state == State::AskUser || (m_state == State::AskFiles && m_asked)) {
        // While it waits for our answer the peer sends only frames: text now is the shell's,
        // the peer having given up and ended (lrzsz on a terminal leaves without a cancel).
        qCInfo(lcZmodem) << "text from the shell while the user decides: the peer has ended";
        m_output.message(
            QStringLiteral("\r\nTransfer failed: the remote side gave up waiting.\r\n"));
        finishGivingBack(text);
        return;
    }
    // The peer's messages, written with bare line feeds on its raw terminal line.
    text.replace("\r\n", "\n");
    text.replace('\n', "\r\n");
    m_output.message(QString::fromUtf8(text));
}

// Buffered data is dropped if there is no stream or no onData.
void ZmodemSession::flushIncoming() {
    if (m_incomingBuffer.isEmpty())
        return;
    const QByteArray chunk = std::exchange(m_incomingBuffer, {});
    if (m_incoming && m_incoming->onData)
        m_incoming->onData(chunk);
}

// m_incoming is cleared before onEnd runs, so a call back into the session during onEnd finds no
// stream.
void ZmodemSession::endIncoming(bool complete) {
    flushIncoming();
    if (auto stream = std::exchange(m_incoming, nullptr); stream && stream->onEnd)
        stream->onEnd(complete);
}

// Hex headers are kept in m_lastSent for resending on a timeout or ZNAK. A ZRINIT carries our
// flags in its last byte and leaves the buffer size 0; the sending side of this code waits for no
// ZACK when it reads 0.
void ZmodemSession::sendHex(Type type, quint32 position) {
    HeaderBytes bytes = positionBytes(position);
    if (type == ZRINIT)
        bytes = {0, 0, 0, kOurFlags};
    m_lastSent = hexHeader(type, bytes);
    m_output.write(m_lastSent);
}

// Binary headers use the CRC width the receiver allowed; they are not kept for resending.
void ZmodemSession::sendHeader(Type type, quint32 position) {
    m_output.write(binaryHeader(type, positionBytes(position), m_peerCrc32, m_escaper));
}

void ZmodemSession::badFrame() {
    if (++m_errors > kMaxErrors)
        abort(QStringLiteral("Transfer failed: too many damaged frames."), true);
}

// Ignored once the transfer is ending. The cancel is written before the local stream and source
// are closed; Draining then waits for the shell's text after the peer leaves.
void ZmodemSession::abort(const QString &message, bool sendCancel) {
    if (m_state == State::Finished || m_state == State::Draining || m_state == State::CancelTail)
        return;
    qCInfo(lcZmodem) << "transfer ended:" << message;
    if (sendCancel)
        m_output.write(cancelSequence());
    m_timer.stop();
    endIncoming(false);
    m_source.reset();
    if (m_output.message)
        m_output.message(QStringLiteral("\r\n") + message + QStringLiteral("\r\n"));
    m_state = State::Draining;
    m_drainQuiet = 0;
    m_drainTicks = 0;
    m_drainTimer.start();
}

// m_tailCrcLeft -1 means the sub-packet's end mark has not come yet. The 500 ms timer ends the
// tail through onTimeout.
void ZmodemSession::startCancelTail() {
    m_state = State::CancelTail;
    m_drainTimer.stop();
    m_tailTaken = 0;
    m_tailCrcLeft = -1;
    m_tailDle = false;
    m_tailEndsWait = false;
    m_tailXon = false;
    m_timer.start(kClosingWait);
}

// After its CANs and backspaces, lrzsz's sender flushes the end of the sub-packet it was
// writing: ZDLE, the end mark and the checksum (escaped), and an XON after a ZCRCW.
ZmodemSession::TailByte ZmodemSession::cancelTailByte(char c) {
    // With CRC-16, the tail ZDLE 'k' c1 c2 XON reads: ZDLE More, 'k' sets two checksum bytes and
    // the XON wait, c1 More, c2 More and starts the XON wait, XON Last. Since CAN is the same byte
    // as ZDLE, the remaining CANs of the run keep m_tailDle set.
    if (++m_tailTaken > kMaxCancelTail)
        return TailByte::NotOurs;
    if (m_tailXon)
        return (c & 0x7f) == kXon ? TailByte::Last : TailByte::NotOurs;
    if (m_tailCrcLeft < 0) {
        if (c == kDle) {
            m_tailDle = true;
            return TailByte::More;
        }
        if (c == '\b') {
            m_tailDle = false;
            return TailByte::More;
        }
        if (m_tailDle && c >= ZCRCE && c <= ZCRCW) {
            m_tailDle = false;
            m_tailCrcLeft = m_decoder.dataCrc32() ? 4 : 2;
            m_tailEndsWait = c == ZCRCW;
            return TailByte::More;
        }
        return TailByte::NotOurs;
    }
    // An escaped checksum byte arrives as ZDLE plus one byte and counts once; unescaped
    // flow-control bytes are skipped.
    if (!m_tailDle && c == kDle) {
        m_tailDle = true;
        return TailByte::More;
    }
    if (!m_tailDle && isFlowControl(uint8_t(c)))
        return TailByte::More;
    m_tailDle = false;
    if (--m_tailCrcLeft > 0)
        return TailByte::More;
    if (m_tailEndsWait) {
        m_tailXon = true;
        return TailByte::More;
    }
    return TailByte::Last;
}

void ZmodemSession::cancel() {
    abort(QStringLiteral("Transfer cancelled."), true);
}

// No message is shown while already draining or swallowing a cancel. finish(0) gives back nothing
// outside feed, or the whole current chunk inside it.
void ZmodemSession::stop(const QString &message) {
    if (m_state == State::Finished)
        return;
    if (m_state != State::Draining && m_state != State::CancelTail && m_output.message)
        m_output.message(QStringLiteral("\r\n") + message + QStringLiteral("\r\n"));
    finish(0);
}

// Closing and CancelTail have waited long enough. A question put to the user has no time limit.
void ZmodemSession::onTimeout() {
    switch (m_state) {
    case State::Closing:
    case State::CancelTail:
        finish(0);
        return;
    case State::AskUser:
    case State::AskFiles:
        if (m_asked)
            return; // the user takes their time
        break;
    case State::Draining:
    case State::Finished:
        return;
    default:
        break;
    }
    // With three retries, the fourth timeout in a row aborts.
    if (++m_retries > s_retries) {
        abort(QStringLiteral("Transfer failed: the remote side stopped answering."), true);
        return;
    }
    // Nothing is resent while streaming, or by a sender that has not yet asked for files.
    if (m_state != State::Streaming && m_state != State::AskFiles && !m_lastSent.isEmpty())
        m_output.write(m_lastSent);
    armTimer();
}

// Receiving

void ZmodemSession::onReceiveEvent(const Event &event) {
    // A ZRPOS at the current position makes the sender resume after the last good byte; before a
    // file, a ZNAK asks it to resend its header.
    if (event.kind == Event::BadHeader || event.kind == Event::BadData) {
        m_fileInfoNext = false;
        badFrame();
        if (m_state == State::ReadData || m_state == State::WaitData) {
            m_state = State::WaitData;
            sendHex(ZRPOS, quint32(m_position));
        } else if (m_state == State::WaitFile) {
            sendHex(ZNAK);
        }
        return;
    }
    if (event.kind == Event::Data) {
        // The sub-packet after ZFILE is the file information. The offer is handled by a queued
        // call, so no handler runs inside feed; the serial marks which offer a decision belongs
        // to.
        if (std::exchange(m_fileInfoNext, false)) {
            if (m_state == State::WaitFile) {
                m_retries = 0;
                m_state = State::AskUser;
                m_timer.stop();
                auto offer = std::make_shared<ZmodemOffer>(QPointer<ZmodemSession>(this),
                                                           decodeFileInfo(event.data), ++m_serial);
                auto onOffer = m_handlers.onOffer;
                QMetaObject::invokeMethod(
                    this,
                    [onOffer, offer] {
                        if (onOffer)
                            onOffer(offer);
                        else
                            offer->skip();
                    },
                    Qt::QueuedConnection);
            } else if (m_state == State::WaitData || m_state == State::ReadData) {
                // The sender missed our ZRPOS.
                m_state = State::WaitData;
                sendHex(ZRPOS, quint32(m_position));
            }
            return;
        }
        // Data counts only while reading at the expected position. The buffer goes to the stream
        // once it reaches four chunks, and the rest at the end of feed.
        if (m_state == State::ReadData) {
            m_errors = 0;
            m_retries = 0;
            // Handed on once per chunk read, not per sub-packet.
            m_incomingBuffer += event.data;
            if (m_incomingBuffer.size() >= 4 * kReadChunk)
                flushIncoming();
            m_position += event.data.size();
            // ZCRCQ and ZCRCW ask for a ZACK, and ZCRCE and ZCRCW end the frame, so the next ZDATA
            // or ZEOF is awaited.
            if (event.end == ZCRCQ || event.end == ZCRCW)
                sendHex(ZACK, quint32(m_position));
            if (event.end == ZCRCE || event.end == ZCRCW)
                m_state = State::WaitData;
        } else if (m_state == State::WaitFile && event.end == ZCRCW) {
            sendHex(ZACK); // ZSINIT's attention string: not needed here
        }
        return;
    }
    // Headers
    switch (event.type) {
    // A ZRQINIT is answered only before a file starts; while data runs, it is ignored.
    case ZRQINIT:
        if (m_state == State::WaitFile)
            sendHex(ZRINIT);
        break;
    case ZSINIT:
    case ZCOMMAND:
        m_fileInfoNext = false;
        break;
    case ZFILE:
        m_fileInfoNext = true;
        break;
    case ZDATA:
        if (m_state != State::WaitData && m_state != State::ReadData)
            break;
        // A ZDATA at any other position is refused with a ZRPOS at ours.
        if (qint64(event.position()) == m_position) {
            m_state = State::ReadData;
        } else {
            m_state = State::WaitData;
            badFrame();
            sendHex(ZRPOS, quint32(m_position));
        }
        break;
    case ZEOF:
        // A ZEOF counts only at the position reached; the file is then complete, and a ZRINIT asks
        // for the next one.
        if ((m_state == State::WaitData || m_state == State::ReadData) &&
            qint64(event.position()) == m_position) {
            m_retries = 0;
            endIncoming(true);
            m_state = State::WaitFile;
            sendHex(ZRINIT);
        }
        break;
    case ZFIN:
        // While the user decides, a ZFIN is ignored.
        if (m_state == State::AskUser)
            break;
        // Answers with our own ZFIN, then waits up to 500 ms for the sender's "OO".
        endIncoming(false);
        m_state = State::Closing;
        m_closingOs = 0;
        m_closingSkipped = 0;
        sendHex(ZFIN);
        m_timer.start(kClosingWait);
        break;
    case ZFREECNT:
        // The largest value the position field can hold stands for free space.
        sendHex(ZACK, 0xffffffffu);
        break;
    default:
        break;
    }
}

// A decision for a stale offer, or one that comes after the session has moved on, ends its stream
// as incomplete.
void ZmodemSession::decideOffer(quint64 serial, std::optional<qint64> offset,
                                std::shared_ptr<ZmodemIncomingStream> stream) {
    if (m_state != State::AskUser || serial != m_serial) {
        if (stream && stream->onEnd)
            stream->onEnd(false);
        return;
    }
    m_retries = 0;
    // A skip answers ZSKIP; an accept answers ZRPOS at the offset, so the sender may start partway
    // into the file.
    if (!offset) {
        m_state = State::WaitFile;
        sendHex(ZSKIP);
    } else {
        m_incoming = std::move(stream);
        m_position = *offset;
        m_state = State::WaitData;
        sendHex(ZRPOS, quint32(m_position));
    }
    armTimer();
}

// Sending

void ZmodemSession::ask() {
    // The timer stops until the user answers. The reply's callback queues filesChosen so that it
    // never runs inside the handler.
    m_asked = true;
    m_timer.stop();
    auto onRequest = m_handlers.onRequest;
    QPointer<ZmodemSession> self(this);
    ZmodemReply reply(self, [self](QList<ZmodemOutgoing> files) {
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, files = std::move(files)]() mutable {
                    if (self)
                        self->filesChosen(std::move(files));
                },
                Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        this,
        [onRequest, reply] {
            if (onRequest)
                onRequest(reply);
            else
                reply({});
        },
        Qt::QueuedConnection);
}

void ZmodemSession::filesChosen(QList<ZmodemOutgoing> files) {
    if (m_state != State::AskFiles)
        return;
    m_files = std::move(files);
    m_fileIndex = 0;
    m_retries = 0;
    // No files: the sender says ZFIN at once and waits for the receiver's.
    if (m_files.isEmpty()) {
        m_state = State::WaitFin;
        sendHex(ZFIN);
        armTimer();
        return;
    }
    sendFile();
}

void ZmodemSession::sendFile() {
    const ZmodemOutgoing &file = m_files[m_fileIndex];
    // ZF0 = 1: binary, no conversion.
    QByteArray out = binaryHeader(ZFILE, {0, 0, 0, 1}, m_peerCrc32, m_escaper);
    const QByteArray info = encodeFileInfo(file.info);
    appendSubpacket(out, info.constData(), info.size(), ZCRCW, m_peerCrc32, m_escaper);
    m_lastSent = out;
    m_output.write(out);
    m_state = State::WaitPosition;
    armTimer();
}

void ZmodemSession::startData(qint64 offset) {
    ZmodemOutgoing &file = m_files[m_fileIndex];
    // A new source is opened at every ZRPOS, including mid-file, at the offset the receiver asked
    // for.
    m_source = file.accept ? file.accept(offset) : nullptr;
    if (!m_source) {
        abort(QStringLiteral("Transfer failed: the file could not be read."), true);
        return;
    }
    m_sent = offset;
    m_sinceWait = 0;
    m_carry.clear();
    sendHeader(ZDATA, quint32(offset));
    // Cleared, so a timeout while streaming resends nothing.
    m_lastSent.clear();
    m_state = State::Streaming;
    armTimer();
    pump();
}

void ZmodemSession::nextFile() {
    m_source.reset();
    ++m_fileIndex;
    m_retries = 0;
    // After the last file a ZFIN is sent and the receiver's ZFIN awaited.
    if (m_fileIndex < m_files.size()) {
        sendFile();
        return;
    }
    m_state = State::WaitFin;
    sendHex(ZFIN);
    armTimer();
}

void ZmodemSession::outputDrained() {
    if (m_state == State::Streaming) {
        armTimer();
        pump();
    }
}

void ZmodemSession::pump() {
    // A write callback may call outputDrained while pump runs; this guard stops the nested call.
    if (m_pumping)
        return;
    m_pumping = true;
    QPointer<ZmodemSession> self(this);
    // Stops once the shell channel holds kHighWater bytes or more; outputDrained resumes it.
    while (self && m_state == State::Streaming &&
           (!m_output.pending || m_output.pending() < kHighWater)) {
        const QByteArray chunk =
            m_carry.isEmpty() ? m_source->read(kReadChunk) : std::exchange(m_carry, {});
        QByteArray out;
        out.reserve(chunk.size() + chunk.size() / 8 + 64);
        bool waiting = false;
        qsizetype at = 0;
        while (at < chunk.size()) {
            qsizetype size = std::min(kSubpacket, chunk.size() - at);
            End end = ZCRCG;
            // The sub-packet that reaches the receiver's buffer size is cut there and ends ZCRCW.
            // With a buffer of 4096 and 3500 bytes sent since the last wait, a 1024-byte piece is
            // cut to 596.
            if (m_peerBuffer > 0 && m_sinceWait + size >= qint64(m_peerBuffer)) {
                size = qsizetype(qint64(m_peerBuffer) - m_sinceWait);
                end = ZCRCW;
            }
            appendSubpacket(out, chunk.constData() + at, size, end, m_peerCrc32, m_escaper);
            at += size;
            m_sent += size;
            m_sinceWait += size;
            if (end == ZCRCW) {
                waiting = true;
                break;
            }
        }
        if (waiting) {
            // The rest of the chunk goes after the ZACK.
            m_carry = chunk.mid(at);
            m_state = State::WaitAck;
            m_output.write(out);
            armTimer();
            break;
        }
        // An empty read is the end of the source.
        if (chunk.isEmpty()) {
            // A file that cannot be read, or that ends before its announced length, is no
            // complete file: the receiver must not be told it is.
            const ZmodemFileInfo &info = m_files[m_fileIndex].info;
            const QString error = m_source->errorString();
            if (!error.isEmpty() || (info.length && m_sent < *info.length)) {
                abort(error.isEmpty()
                          ? QStringLiteral("Transfer failed: %1 ended before its %2 bytes.")
                                .arg(zmodemPrintable(info.pathname))
                                .arg(*info.length)
                          : QStringLiteral("Transfer failed: %1 could not be read: %2")
                                .arg(zmodemPrintable(info.pathname), error),
                      true);
                break;
            }
            // An empty ZCRCE sub-packet closes the data frame before the ZEOF header at the final
            // position.
            appendSubpacket(out, nullptr, 0, ZCRCE, m_peerCrc32, m_escaper);
            out += binaryHeader(ZEOF, positionBytes(quint32(m_sent)), m_peerCrc32, m_escaper);
            m_lastSent = out.mid(out.lastIndexOf(kPad));
            m_state = State::WaitEofReply;
            m_output.write(out);
            armTimer();
            break;
        }
        m_output.write(out);
    }
    // If the session was destroyed during the loop, its members are left alone.
    if (self)
        m_pumping = false;
}

void ZmodemSession::onSendEvent(const Event &event) {
    if (event.kind == Event::BadHeader || event.kind == Event::BadData) {
        badFrame();
        return;
    }
    if (event.kind != Event::Header)
        return;
    switch (event.type) {
    case ZRINIT:
        // The receiver's ZRINIT sets the CRC width, the buffer size (first two bytes,
        // little-endian) and whether control characters are escaped.
        m_peerCrc32 = (event.bytes[3] & CANFC32) != 0;
        m_peerBuffer = quint32(event.bytes[0]) | quint32(event.bytes[1]) << 8;
        m_escaper = Escaper((event.bytes[3] & ESCCTL) != 0);
        // Only the first ZRINIT asks the user for files. A repeat while a ZFILE is pending means
        // the ZFILE was lost; one after our ZEOF accepts the file.
        if (m_state == State::AskFiles && !m_asked)
            ask();
        else if (m_state == State::WaitPosition)
            m_output.write(m_lastSent); // the receiver missed our ZFILE
        else if (m_state == State::WaitEofReply)
            nextFile();
        break;
    case ZRPOS:
        if (m_state == State::WaitPosition || m_state == State::Streaming ||
            m_state == State::WaitAck || m_state == State::WaitEofReply) {
            // A ZRPOS during data means the receiver saw damage, so it counts toward the error
            // limit, and sending restarts from its position.
            if (m_state != State::WaitPosition)
                badFrame();
            // badFrame may have aborted, in which case no data restarts.
            if (m_state != State::Draining && m_state != State::Finished)
                startData(qint64(event.position()));
        }
        break;
    case ZACK:
        // Only a ZACK for every byte sent ends the wait. A new ZDATA header follows, since the
        // ZCRCW ended the frame.
        if (m_state == State::WaitAck && qint64(event.position()) == m_sent) {
            m_retries = 0;
            m_sinceWait = 0;
            m_state = State::Streaming;
            sendHeader(ZDATA, quint32(m_sent));
            armTimer();
            pump();
        }
        break;
    case ZSKIP:
        if (m_state == State::WaitPosition || m_state == State::Streaming ||
            m_state == State::WaitAck) {
            // The file's skip callback runs before the next file is offered.
            if (m_files[m_fileIndex].skip)
                m_files[m_fileIndex].skip();
            nextFile();
        }
        break;
    case ZNAK:
        if (m_state == State::WaitPosition || m_state == State::WaitFin ||
            m_state == State::WaitEofReply)
            m_output.write(m_lastSent);
        break;
    case ZFIN:
        if (m_state == State::WaitFin) {
            // "OO" answers the receiver's ZFIN. m_closingOs is set to 2, so no further 'O' is
            // expected.
            m_output.write(QByteArrayLiteral("OO"));
            // Only the line end of the receiver's ZFIN is left before the terminal's bytes.
            m_state = State::Closing;
            m_closingOs = 2;
            m_closingSkipped = 0;
            m_timer.start(kClosingWait);
        }
        break;
    case ZABORT:
    case ZFERR:
        abort(QStringLiteral("Transfer failed: the remote side gave up."), true);
        break;
    default:
        break;
    }
}

} // namespace vantle
