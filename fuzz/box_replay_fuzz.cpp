// Feeds arbitrary bytes to a box as its file: opening must never crash, and a box that opens
// must accept a write and open again with the same entries. An odd first byte makes the rest a
// list of frame bodies (split at "|") wrapped with valid lengths and checksums, so that the
// fuzzer reaches the replay behind the checksum.

#include "model/RecordLayouts.h"
#include "store/Box.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QtEndian>
#include <cstdint>
#include <cstdlib>
#include <zlib.h>

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static TypeRegistry types = [] {
        TypeRegistry t;
        registerRecordLayouts(t);
        return t;
    }();
    static const QString folder = [] {
        QString path = QDir::tempPath() + QStringLiteral("/vantle-fuzz-%1").arg(::getpid());
        QDir().mkpath(path);
        return path;
    }();
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("vantle.*=false"));
        return true;
    }();
    (void)quiet;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!bytes.isEmpty() && (bytes[0] & 1)) {
        QByteArray framed;
        for (const QByteArray &body : bytes.mid(1).split('|')) {
            QByteArray frame(4, '\0');
            frame += body;
            qToLittleEndian<quint32>(quint32(frame.size() + 4), frame.data());
            const quint32 crc = quint32(
                ::crc32(0, reinterpret_cast<const Bytef *>(frame.constData()), uInt(frame.size())));
            char tail[4];
            qToLittleEndian(crc, tail);
            framed += frame + QByteArray(tail, 4);
        }
        bytes = framed;
    }
    const QString file = folder + QStringLiteral("/fuzz") + QLatin1String(Box::kBoxExtension);
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        out.write(bytes);
    }
    auto box = Box::open(folder, QStringLiteral("fuzz"), &types);
    if (!box.ok())
        return 0;
    if (!(*box)->put(QStringLiteral("after"), BoxValue(true)).ok())
        std::abort();
    const int length = (*box)->length();
    box->reset(); // releases the lock
    auto again = Box::open(folder, QStringLiteral("fuzz"), &types);
    if (!again.ok() || (*again)->length() != length ||
        !((*again)->get(QStringLiteral("after")) == BoxValue(true)))
        std::abort();
    return 0;
}
