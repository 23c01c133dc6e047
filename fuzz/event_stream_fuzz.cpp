// Bytes a hostile cloud service could send as the assistant's answer, fed to the event-stream
// reader whole and in pieces of varying size. The pieces must give the same events and the
// same failure as the whole, and no event may hold more data than the reader's limit. Any
// crash, sanitizer finding or difference is a bug.

#include "http/EventStream.h"

#include <cstdint>
#include <cstdlib>

using namespace vantle;

namespace {
constexpr qsizetype kLine = 64;
constexpr qsizetype kEvent = 256;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const size_t piece = 1 + data[0] % 16;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    EventStreamReader whole(kLine, kEvent);
    const QStringList expected = whole.feed(stream);

    EventStreamReader pieces(kLine, kEvent);
    QStringList events;
    for (qsizetype at = 0; at < stream.size(); at += qsizetype(piece))
        events += pieces.feed(stream.sliced(at, qMin(qsizetype(piece), stream.size() - at)));

    if (events != expected || pieces.failed() != whole.failed())
        std::abort();
    for (const QString &event : events)
        if (event.size() > kEvent) // one character at most for each byte
            std::abort();
    return 0;
}
