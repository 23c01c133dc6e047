// A stream a broken or hostile server could send for a folder download ("tar -C parent -- top"),
// fed to the unpacker in pieces as it arrives. Whatever comes, nothing outside the folder "top"
// of the download folder is touched: the file at the download folder's root, the earlier file
// inside "top", the link planted there and the folder beside keep their bytes, and nothing new
// appears anywhere but below "top". Any crash, sanitizer finding or change there is a bug.

#include "TarUnpacker.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vantle;

namespace {

struct Layout {
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("dl"));
    QString top = folder + QStringLiteral("/top");
    QString beside = root.filePath(QStringLiteral("beside"));
};

void put(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

QByteArray get(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The download folder as each run finds it.
void prepare(const Layout &layout) {
    QDir(layout.top).removeRecursively();
    QDir().mkpath(layout.top);
    QDir().mkpath(layout.beside);
    put(layout.folder + QStringLiteral("/.bashrc"), "mine");
    put(layout.top + QStringLiteral("/old.txt"), "old");
    put(layout.beside + QStringLiteral("/.bashrc"), "beside");
    QFile::link(layout.beside, layout.top + QStringLiteral("/planted"));
}

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "unpacker touched what it must not: %s\n", what);
        std::abort();
    }
}

void verify(const Layout &layout) {
    const auto entries = [](const QString &path) {
        return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                    QDir::System);
    };
    check(entries(layout.root.path()) ==
              QStringList({QStringLiteral("beside"), QStringLiteral("dl")}),
          "the folder around the download folder");
    check(entries(layout.folder) == QStringList({QStringLiteral(".bashrc"), QStringLiteral("top")}),
          "the download folder's root");
    check(entries(layout.beside) == QStringList{QStringLiteral(".bashrc")}, "the folder beside");
    check(get(layout.folder + QStringLiteral("/.bashrc")) == "mine", "the file at the root");
    check(get(layout.beside + QStringLiteral("/.bashrc")) == "beside", "the file beside");
    check(get(layout.top + QStringLiteral("/old.txt")) == "old", "the earlier file");
    check(QFileInfo(layout.top + QStringLiteral("/planted")).symLinkTarget() == layout.beside,
          "the planted link");
    // Below "top" the unpacker makes folders and regular files only.
    QDirIterator it(layout.top,
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.filePath() == layout.top + QStringLiteral("/planted"))
            continue;
        check(!info.isSymLink() && (info.isDir() || info.isFile()), "a link or special file made");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static Layout layout;
    prepare(layout);
    const qsizetype piece = 1 + qsizetype(data[0]) * 64;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    {
        TarUnpacker unpacker(layout.folder, QStringLiteral("top"));
        for (qsizetype at = 0; at < stream.size(); at += piece)
            unpacker.feed(stream.mid(at, piece));
        unpacker.finish();
        auto future = unpacker.future();
        future.waitForFinished();
        (void)future.result();
    }
    verify(layout);
    return 0;
}
