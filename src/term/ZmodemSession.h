#pragma once

// One ZMODEM session with a program on the server: receiving what its sz sends, or sending to
// its rz. The session reads the peer's bytes (feed), writes its own through the output it is
// given, asks the handlers about each file (holding the protocol meanwhile, without blocking the
// event loop), and ends, giving back the bytes that came after the session so that the terminal
// can show them. It ends on every path: completion, the peer's or the user's cancel, too many
// bad frames, or a peer that stops answering.

#include "Zmodem.h"

#include <QByteArray>
#include <QFileDevice>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class ZmodemSession;

// Counts the bytes of a stream of chunks: each chunk's length is added to a running total from
// 0, the callback gets the new total, and the chunk goes on unchanged.
class WithProgress {
public:
    explicit WithProgress(std::function<void(qint64 total)> onProgress)
        : m_onProgress(std::move(onProgress)) {}
    QByteArray operator()(QByteArray chunk) {
        m_total += chunk.size();
        if (m_onProgress)
            m_onProgress(m_total);
        return chunk;
    }
    qint64 total() const { return m_total; }

private:
    std::function<void(qint64)> m_onProgress;
    qint64 m_total = 0;
};

using ZmodemFileInfo = zmodem::FileInfo;

// Whether a character of a peer's text would act on the terminal or reorder it rather than show.
bool zmodemIsControl(QChar c);
// A peer's text (a file name) fit for the terminal: each such character shown as "?".
QString zmodemPrintable(const QString &text);

// The bytes of a file being received, pushed as they arrive. onEnd gets true when the whole
// file has come, false when the transfer broke off.
struct ZmodemIncomingStream {
    std::function<void(const QByteArray &chunk)> onData;
    std::function<void(bool complete)> onEnd;
};

// A file the server offers. Exactly one of accept and skip should be called, at any later
// time; the stream's callbacks are set by the caller right after accept.
class ZmodemOffer {
public:
    ZmodemOffer(QPointer<ZmodemSession> session, ZmodemFileInfo info, quint64 serial);
    const ZmodemFileInfo info;
    std::shared_ptr<ZmodemIncomingStream> accept(qint64 offset);
    void skip();
    // The session that offers the file while it lasts: a question about the offer goes with it.
    ZmodemSession *session() const { return m_session; }

private:
    // The one decision on the offer, handed to the session: an offset with the stream, or none.
    void decide(std::optional<qint64> offset, std::shared_ptr<ZmodemIncomingStream> stream);
    QPointer<ZmodemSession> m_session;
    quint64 m_serial;
    bool m_decided = false;
};
using ZmodemOfferPtr = std::shared_ptr<ZmodemOffer>;

// The bytes of a file being sent, pulled in chunks; an empty chunk ends it, and with an error
// string it ends the transfer as failed instead.
class ZmodemSource {
public:
    virtual ~ZmodemSource() = default;
    virtual QByteArray read(qint64 maxSize) = 0;
    virtual QString errorString() const { return {}; }
};

// A source over a device (a file, opened for reading), optionally passing each chunk through
// a transformer such as WithProgress.
class ZmodemDeviceSource final : public ZmodemSource {
public:
    explicit ZmodemDeviceSource(std::unique_ptr<QIODevice> device,
                                std::function<QByteArray(QByteArray)> transform = {})
        : m_device(std::move(device))
        , m_transform(std::move(transform)) {}
    QByteArray read(qint64 maxSize) override {
        QByteArray chunk = m_device ? m_device->read(maxSize) : QByteArray();
        if (chunk.isEmpty() && m_device) {
            // An empty read that is no end of the device is a failure, never the file's end.
            auto *file = qobject_cast<QFileDevice *>(m_device.get());
            if (file && file->error() != QFileDevice::NoError)
                m_error = file->errorString();
            else if (!m_device->atEnd())
                m_error = m_device->errorString();
        }
        return m_transform && !chunk.isEmpty() ? m_transform(std::move(chunk)) : chunk;
    }
    QString errorString() const override { return m_error; }

private:
    std::unique_ptr<QIODevice> m_device;
    std::function<QByteArray(QByteArray)> m_transform;
    QString m_error;
};

// A local file for the server's rz: accept gets the offset the receiver wants to start at
// and gives the bytes from there; skip is called when the receiver refuses the file.
struct ZmodemOutgoing {
    ZmodemFileInfo info;
    std::function<std::unique_ptr<ZmodemSource>(qint64 offset)> accept;
    std::function<void()> skip;
};

// The answer to the receiver's request for files: called once, at any later time, with the
// files (none ends the session).
class ZmodemReply {
public:
    ZmodemReply(QPointer<ZmodemSession> session, std::function<void(QList<ZmodemOutgoing>)> send)
        : m_session(std::move(session))
        , m_send(std::move(send)) {}
    void operator()(QList<ZmodemOutgoing> files) const { m_send(std::move(files)); }
    // The session that asks while it lasts: a question about the request goes with it.
    ZmodemSession *session() const { return m_session; }

private:
    QPointer<ZmodemSession> m_session;
    std::function<void(QList<ZmodemOutgoing>)> m_send;
};

struct ZmodemHandlers {
    // Called once per offered file.
    std::function<void(ZmodemOfferPtr offer)> onOffer;
    // Called once when the server asks for files.
    std::function<void(ZmodemReply reply)> onRequest;
};

class ZmodemSession : public QObject {
    Q_OBJECT
public:
    enum class Role { Receive, Send };
    struct Output {
        std::function<void(const QByteArray &)> write;
        // Bytes written and not yet gone out; the sender waits while there are too many.
        std::function<qint64()> pending;
        // A line of text for the user (the terminal).
        std::function<void(const QString &)> message;
    };
    // Time-outs: how long to wait for the peer before asking again, and how often to ask.
    static void setTimeout(int milliseconds, int retries);

    ZmodemSession(Role role, Output output, ZmodemHandlers handlers, QObject *parent = nullptr);
    ~ZmodemSession() override;

    Role role() const { return m_role; }
    // Bytes of the peer; after the end they are ignored (ended() gave them back).
    void feed(const char *data, qsizetype size);
    void feed(const QByteArray &data) { feed(data.constData(), data.size()); }
    // The output has room again.
    void outputDrained();
    // The user gives up: both sides stop.
    void cancel();
    // The connection to the peer is gone: the session ends at once with the message.
    void stop(const QString &message);
    bool isFinished() const { return m_state == State::Finished; }

    static constexpr qint64 kHighWater = 512 * 1024;
    static constexpr qsizetype kSubpacket = 1024;
    static constexpr qsizetype kReadChunk = 64 * 1024;

signals:
    // The session is over; rest holds the bytes after its end, for the terminal.
    void ended(const QByteArray &rest);

private:
    friend class ZmodemOffer;
    enum class State {
        // receiving
        WaitFile, // ZRINIT sent, waiting for ZFILE or ZFIN
        AskUser,  // the handler decides about an offered file
        WaitData, // ZRPOS sent, waiting for ZDATA at our position
        ReadData, // inside a ZDATA frame at our position
        Closing,  // ZFIN answered; the sender's "OO" may follow
        // sending
        AskFiles,     // the handler picks files
        WaitPosition, // ZFILE sent, waiting for ZRPOS or ZSKIP
        Streaming,    // sending data
        WaitAck,      // a ZCRCW sent, waiting for ZACK
        WaitEofReply, // ZEOF sent, waiting for ZRINIT
        WaitFin,      // ZFIN sent, waiting for ZFIN
        // both
        Draining,   // cancelled; the peer's remaining bytes are dropped
        CancelTail, // the peer cancelled; the sub-packet end it flushes after its CANs may follow
        Finished,
    };

    using Event = zmodem::Event;

    void onReceiveEvent(const zmodem::Event &event);
    void onSendEvent(const zmodem::Event &event);
    void decideOffer(quint64 serial, std::optional<qint64> offset,
                     std::shared_ptr<ZmodemIncomingStream> stream);
    void filesChosen(QList<ZmodemOutgoing> files);
    void sendHex(zmodem::Type type, quint32 position = 0);
    void sendHeader(zmodem::Type type, quint32 position);
    void sendFile();
    void startData(qint64 offset);
    void pump();
    void nextFile();
    void armTimer();
    void onTimeout();
    void badFrame();
    // CancelTail: where a byte stands in the peer's cancel.
    enum class TailByte { More, Last, NotOurs };
    TailByte cancelTailByte(char c);
    void startCancelTail();
    // Ends outside feed(), handing the bytes to the terminal.
    void finishGivingBack(const QByteArray &rest);
    void closeDown();
    void abort(const QString &message, bool sendCancel);
    void finish(qsizetype consumedUpTo);
    void endIncoming(bool complete);
    void flushIncoming();
    void showOutside();
    // What the terminal gets when draining ends: the text after the peer's last frame.
    QByteArray drainedText();
    void ask();

    Role m_role;
    Output m_output;
    ZmodemHandlers m_handlers;
    State m_state;
    zmodem::Decoder m_decoder;
    zmodem::Escaper m_escaper;
    QTimer m_timer;
    int m_retries = 0;
    int m_errors = 0;
    bool m_peerCrc32 = false;
    quint32 m_peerBuffer = 0; // ZRINIT's receive buffer size; 0 streams freely
    QByteArray m_lastSent;    // the header asked again on a time-out

    // receiving
    quint64 m_serial = 0;
    std::shared_ptr<ZmodemIncomingStream> m_incoming;
    QByteArray m_incomingBuffer;
    qint64 m_position = 0;
    int m_closingOs = 0;
    int m_closingSkipped = 0;

    // sending
    QList<ZmodemOutgoing> m_files;
    qsizetype m_fileIndex = 0;
    std::unique_ptr<ZmodemSource> m_source;
    qint64 m_sent = 0;      // file position of the next byte to send
    qint64 m_sinceWait = 0; // bytes since the last ZCRCW, when the peer has a buffer size
    QByteArray m_carry;     // read from the source, not yet sent (a ZCRCW came first)
    bool m_pumping = false;

    // feed(): the chunk being read, to give back what follows the end
    const char *m_feedData = nullptr;
    qsizetype m_feedSize = 0;
    qsizetype m_feedAt = 0;
    QByteArray m_rest;
    bool m_endPending = false;
    QTimer m_drainTimer;
    int m_drainQuiet = 0;
    // While draining inside a data sub-packet: where in it each read of the peer's bytes began.
    // A sender cut off in the middle of a sub-packet leaves it unfinished, and the shell's
    // prompt that follows is read as its data.
    std::vector<qsizetype> m_drainReads;
    int m_drainTicks = 0;
    // CancelTail: bytes taken so far, the checksum bytes still to come (-1 before the ZDLE and
    // the end mark), and whether the last byte was a ZDLE.
    int m_tailTaken = 0;
    int m_tailCrcLeft = -1;
    bool m_tailDle = false;
    bool m_tailEndsWait = false; // the end mark was a ZCRCW: its XON may follow the checksum
    bool m_tailXon = false;      // the checksum is complete; only that XON may follow
    bool m_asked = false;
    bool m_fileInfoNext = false; // the next sub-packet is a ZFILE's file information
};

} // namespace vantle
