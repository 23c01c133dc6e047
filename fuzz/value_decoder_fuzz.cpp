// Decodes arbitrary bytes as one stored value, records included.

#include "crypto/SecretCipher.h"
#include "model/RecordLayouts.h"
#include "store/BoxCodec.h"

#include <cstdint>
#include <cstdlib>

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static TypeRegistry types = [] {
        TypeRegistry t;
        registerRecordLayouts(t);
        SecretCipher::install(QByteArray(32, '\x5a'));
        return t;
    }();
    BinaryReader reader(reinterpret_cast<const char *>(data), qsizetype(size), &types);
    BoxValue value;
    try {
        value = reader.readValue();
    } catch (const BoxFormatError &) {
        return 0;
    }
    // Whatever decodes encodes again, and that encoding is a fixed point (apart from secret
    // fields, which get a fresh nonce each time they are sealed).
    auto encode = [](const BoxValue &v) {
        BinaryWriter writer(&types);
        try {
            writer.writeValue(v);
        } catch (const BoxFormatError &) {
            std::abort();
        }
        return writer.buffer();
    };
    auto decode = [](const QByteArray &bytes) {
        BinaryReader reader(bytes.constData(), bytes.size(), &types);
        try {
            return reader.readValue();
        } catch (const BoxFormatError &) {
            std::abort();
        }
    };
    const QByteArray first = encode(value);
    const QByteArray second = encode(decode(first));
    if (!first.contains(SecretCipher::prefix().toUtf8()) && first != second)
        std::abort();
    return 0;
}
