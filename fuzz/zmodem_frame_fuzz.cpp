// Bytes a hostile program on the server could print, fed in pieces of varying size to the
// ZMODEM frame decoder and to a whole multiplexer (both roles, the handlers accepting, the
// user pressing Ctrl+C at some point). Every decoded header and sub-packet must survive being
// encoded and decoded again. Any crash, sanitizer finding, sub-packet beyond the limit or
// output out of proportion to the input is a bug.

#include "Zmodem.h"
#include "ZmodemMux.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <cstdint>
#include <cstdlib>

using namespace vantle;
using namespace vantle::zmodem;

namespace {

class MemorySource final : public ZmodemSource {
public:
    explicit MemorySource(qint64 left)
        : m_left(left) {}
    QByteArray read(qint64 maxSize) override {
        const qint64 size = std::min(maxSize, m_left);
        m_left -= size;
        return QByteArray(size, '\x18');
    }

private:
    qint64 m_left;
};

Event decodeOne(const QByteArray &bytes) {
    Decoder decoder;
    Event event;
    qsizetype at = 0;
    while (at < bytes.size()) {
        at += decoder.next(bytes.constData() + at, bytes.size() - at, event);
        if (event.kind != Event::None)
            break;
    }
    return event;
}

void checkRoundTrip(const Event &event) {
    Escaper escaper(event.crc32);
    if (event.kind == Event::Header) {
        const Event again = decodeOne(binaryHeader(event.type, event.bytes, event.crc32, escaper));
        if (again.kind != Event::Header || again.type != event.type || again.bytes != event.bytes)
            std::abort();
        const Event hex = decodeOne(hexHeader(event.type, event.bytes));
        if (hex.kind != Event::Header || hex.type != event.type || hex.bytes != event.bytes)
            std::abort();
    } else if (event.kind == Event::Data) {
        if (event.data.size() > Decoder::kMaxSubpacket)
            std::abort();
        // After a ZDATA header the decoder reads sub-packets.
        QByteArray frame = binaryHeader(ZDATA, {}, event.crc32, escaper);
        appendSubpacket(frame, event.data.constData(), event.data.size(), event.end, event.crc32,
                        escaper);
        Decoder decoder;
        Event header;
        const qsizetype used = decoder.next(frame.constData(), frame.size(), header);
        Event data;
        decoder.next(frame.constData() + used, frame.size() - used, data);
        if (data.kind != Event::Data || data.data != event.data || data.end != event.end)
            std::abort();
        (void)decodeFileInfo(event.data);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int argc = 1;
    static char name[] = "zmodem_frame_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vantle.*=false"));
        return true;
    }();
    (void)quiet;
    if (size < 3)
        return 0;
    const qsizetype piece = 1 + data[0];
    const size_t cancelAt = size_t(data[1]) * 64;
    const bool sender = data[2] & 1;
    const char *bytes = reinterpret_cast<const char *>(data + 3);
    const qsizetype length = qsizetype(size - 3);

    Decoder decoder;
    for (qsizetype at = 0; at < length;) {
        const qsizetype chunk = std::min(piece, length - at);
        qsizetype used = 0;
        while (used < chunk) {
            Event event;
            const qsizetype n = decoder.next(bytes + at + used, chunk - used, event);
            if (n <= 0 && event.kind == Event::None)
                std::abort(); // no progress
            used += n;
            checkRoundTrip(event);
        }
        if (decoder.takeOutside().size() > Decoder::kMaxOutside)
            std::abort();
        at += chunk;
    }

    // The whole multiplexer, led in by a start header of the chosen role.
    qint64 written = 0;
    qint64 shown = 0;
    ZmodemMux::Io io;
    io.toTerminal = [&](std::string_view text) { shown += qint64(text.size()); };
    io.writeText = [&](const QString &text) { shown += text.size(); };
    io.toShell = [&](const QByteArray &out) { written += out.size(); };
    io.shellPending = [&] { return written; };
    ZmodemHandlers handlers;
    handlers.onOffer = [](ZmodemOfferPtr offer) {
        auto stream = offer->accept(offer->info.length.value_or(0) % 3);
        stream->onData = [](const QByteArray &) {};
    };
    handlers.onRequest = [](std::function<void(QList<ZmodemOutgoing>)> reply) {
        ZmodemOutgoing file;
        file.info.pathname = QStringLiteral("f");
        file.info.length = 3000;
        file.accept = [](qint64 offset) {
            return std::make_unique<MemorySource>(std::max<qint64>(0, 3000 - offset));
        };
        file.skip = [] {};
        reply({file, file});
    };
    {
        ZmodemMux mux(std::move(io), std::move(handlers));
        mux.receive(hexHeader(sender ? ZRQINIT : ZRINIT, {0, 0, 0, CANFC32}));
        for (qsizetype at = 0; at < length; at += piece) {
            mux.receive(bytes + at, std::min(piece, length - at));
            QCoreApplication::processEvents();
            if (size_t(at) <= cancelAt && cancelAt < size_t(at + piece))
                mux.keyboard(QString(QChar(0x03)));
        }
        QCoreApplication::processEvents();
    }
    // Answers are headers, at most a few per input byte; sent files are bounded by the window.
    if (written > 64 * qint64(size) + ZmodemSession::kHighWater + 64 * 1024)
        std::abort();
    if (shown > 16 * qint64(size) + 4096)
        std::abort();
    return 0;
}
