// Bytes a hostile SFTP server could send, fed to the packet splitter in pieces of varying size,
// and every reply that comes out decoded as each type of reply. Any crash, sanitizer finding,
// packet beyond the limit or unbounded growth is a bug.

#include "SftpPacket.h"

#include <cstdint>
#include <cstdlib>

using namespace vantle::ssh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const size_t firstPiece = 1 + data[0];
    const size_t piece = 1 + data[1] % 64;
    SftpSplitter splitter;
    size_t fed = 0;
    size_t replied = 0;
    for (size_t at = 2; at < size;) {
        const size_t length = std::min(at == 2 ? firstPiece : piece, size - at);
        const auto replies =
            splitter.feed(QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(length)));
        at += length;
        fed += length;
        if (!replies)
            break;
        for (const SftpReply &reply : *replies) {
            if (quint64(reply.payload.size()) + 5 > sftp::kMaxPacket)
                std::abort();
            replied += size_t(reply.payload.size()) + 5;
            // Each decoder on the reply as it came, then as if it were of the decoder's type.
            for (const quint8 type :
                 {reply.type, quint8(sftp::Status), quint8(sftp::Version),
                  quint8(sftp::ExtendedReply), quint8(sftp::Handle), quint8(sftp::Data),
                  quint8(sftp::Name), quint8(sftp::Attrs)}) {
                const SftpReply as{type, reply.id, reply.payload};
                (void)decodeStatus(as);
                (void)sftpStatusText(as);
                if (const auto version = decodeVersion(as))
                    if (version->extensions.size() > reply.payload.size() / 8 + 1)
                        std::abort();
                (void)decodeLimits(as);
                (void)decodeHandle(as);
                if (const auto bytes = decodeData(as))
                    if (bytes->isEmpty() || bytes->size() > reply.payload.size())
                        std::abort();
                if (const auto names = decodeNames(as))
                    if (names->size() > reply.payload.size() / 12)
                        std::abort();
                (void)decodeAttributes(as);
            }
        }
    }
    // Nothing comes out that did not go in.
    if (replied > fed)
        std::abort();
    return 0;
}
