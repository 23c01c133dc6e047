// The box store against the raw file operations underneath it, measured in the same run:
// opening a box of 10,000 hosts beside reading its file, one put beside one raw append,
// one delete, and compacting 10,000 live entries.

#include "crypto/SecretCipher.h"
#include "model/HostModel.h"
#include "model/RecordLayouts.h"
#include "store/Box.h"
#include "util/LocalTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

using namespace vantle;

namespace {

// Puts number their hosts from kHosts up, so their addresses, names and passwords follow those of
// the shared box. For example, the first put builds host 10000, at 10.0.39.16.
constexpr int kHosts = 10000;

// The registry is built once, on the first call, and that same call installs the cipher key. Every
// box opened here takes this registry, so the key is in place before any host is written or read.
TypeRegistry &types() {
    static TypeRegistry registry = [] {
        TypeRegistry t;
        registerRecordLayouts(t);
        SecretCipher::install(QByteArray(32, '\x5a'));
        return t;
    }();
    return registry;
}

// One temporary folder for the whole run, which QTemporaryDir removes at exit. Every box lives
// here, so the box made by hostsBox() is shared by each benchmark that asks for it.
QTemporaryDir &folder() {
    static QTemporaryDir dir;
    return dir;
}

HostModelPtr makeHost(int i) {
    auto host = std::make_shared<HostModel>();
    host->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Spreads the index over the last three octets. For example, i = 70000 gives 70000/65536 = 1,
    // 70000/256 % 256 = 17 and 70000 % 256 = 112, so the address is 10.1.17.112.
    host->ipAddress = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
    host->groupId = QStringLiteral("default");
    host->username = QStringLiteral("root");
    host->password = QStringLiteral("password-%1").arg(i);
    host->name = QStringLiteral("服务器 %1").arg(i);
    host->remark = QStringLiteral("rack 12, row 4");
    host->lastConnection = QDateTime::currentDateTime();
    host->order = i;
    return host;
}

// A box file of 10,000 hosts, made once.
const QString &hostsBox() {
    // The static initialiser fills the box once, with a single putAll of all kHosts entries. It
    // gives back the box's name, not a path.
    static const QString name = [] {
        auto box = Box::open(folder().path(), QStringLiteral("hosts10k"), &types());
        QList<std::pair<QString, BoxValue>> entries;
        for (int i = 0; i < kHosts; ++i) {
            HostModelPtr host = makeHost(i);
            entries.append({host->id, BoxValue(host)});
        }
        // Aborts the whole run, because every benchmark built on this box would otherwise measure
        // a missing or partial file.
        if (!box.ok() || !(*box)->putAll(entries).ok())
            std::abort();
        return QStringLiteral("hosts10k");
    }();
    return name;
}

void BM_OpenBox10kHosts(benchmark::State &state) {
    // Asked for before the loop, so building the box is never part of the timed open.
    const QString name = hostsBox();
    for (auto _ : state) {
        auto box = Box::open(folder().path(), name, &types());
        // The length check shows that all 10,000 entries were read back, not just that the file
        // opened.
        if (!box.ok() || (*box)->length() != kHosts)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(box);
    }
}
BENCHMARK(BM_OpenBox10kHosts)->Unit(benchmark::kMillisecond);

void BM_Reference_ReadBoxFile(benchmark::State &state) {
    // Builds the path from the same folder, name and extension that Box::open uses, so both
    // figures concern one file.
    const QString path =
        folder().path() + QLatin1Char('/') + hostsBox() + QLatin1String(Box::kBoxExtension);
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QByteArray bytes = file.readAll();
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_Reference_ReadBoxFile)->Unit(benchmark::kMillisecond);

void BM_PutHost(benchmark::State &state) {
    // The box is never emptied, so each iteration adds one more entry to a box that keeps growing.
    auto box = Box::open(folder().path(), QStringLiteral("puts"), &types());
    int i = 0;
    for (auto _ : state) {
        HostModelPtr host = makeHost(kHosts + i++);
        if (!(*box)->put(host->id, BoxValue(host)).ok())
            state.SkipWithError("put failed");
    }
}
BENCHMARK(BM_PutHost)->Unit(benchmark::kMicrosecond);

// The same puts, each flushed to the disk before it returns (Box::syncEachWrite).
void BM_PutHostSynced(benchmark::State &state) {
    auto box = Box::open(folder().path(), QStringLiteral("syncedputs"), &types());
    // syncEachWrite() gives a process-wide flag. It is set after the open and reset after the
    // loop, so only these puts are flushed.
    Box::syncEachWrite() = true;
    int i = 0;
    for (auto _ : state) {
        HostModelPtr host = makeHost(kHosts + i++);
        if (!(*box)->put(host->id, BoxValue(host)).ok())
            state.SkipWithError("put failed");
    }
    Box::syncEachWrite() = false;
}
BENCHMARK(BM_PutHostSynced)->Unit(benchmark::kMicrosecond);

void BM_Reference_RawAppend(benchmark::State &state) {
    const QByteArray path = QFile::encodeName(folder().path() + QStringLiteral("/raw.bin"));
    // O_TRUNC empties the file left by any earlier run, and each pwrite goes at an explicit
    // offset.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // The same number of bytes as one host frame.
    BinaryWriter writer(&types());
    writer.writeValue(BoxValue(makeHost(1)));
    const QByteArray frame = writer.buffer() + QByteArray(48, 'k');
    // The offset grows by one frame per iteration. With a 300-byte frame, for example, the third
    // write lands at byte 600.
    off_t end = 0;
    for (auto _ : state) {
        if (::pwrite(fd, frame.constData(), size_t(frame.size()), end) != frame.size())
            state.SkipWithError("write failed");
        end += frame.size();
    }
    ::close(fd);
}
BENCHMARK(BM_Reference_RawAppend)->Unit(benchmark::kMicrosecond);

void BM_DeleteHost(benchmark::State &state) {
    auto box = Box::open(folder().path(), QStringLiteral("deletes"), &types());
    int i = 0;
    for (auto _ : state) {
        // The put that gives each delete something to remove runs with the clock paused, so only
        // remove() is timed.
        state.PauseTiming();
        HostModelPtr host = makeHost(i++);
        (void)(*box)->put(host->id, BoxValue(host));
        state.ResumeTiming();
        if (!(*box)->remove(host->id).ok())
            state.SkipWithError("delete failed");
    }
}
BENCHMARK(BM_DeleteHost)->Unit(benchmark::kMicrosecond);

void BM_Compact10kLiveEntries(benchmark::State &state) {
    // Removes the copy from an earlier run first, because QFile::copy does not replace an existing
    // file. Working on a copy leaves the shared box unchanged for the open benchmarks.
    QFile::remove(folder().path() + QStringLiteral("/compact.box"));
    QFile::copy(folder().path() + QLatin1Char('/') + hostsBox() + QLatin1String(Box::kBoxExtension),
                folder().path() + QStringLiteral("/compact.box"));
    auto box = Box::open(folder().path(), QStringLiteral("compact"), &types());
    // Only the first iteration compacts the copied file as it came; later ones compact the result
    // of the one before.
    for (auto _ : state) {
        if (!(*box)->compact().ok())
            state.SkipWithError("compact failed");
    }
}
BENCHMARK(BM_Compact10kLiveEntries)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    pinLocalTimeZone(); // as the program does at start-up
    QCoreApplication app(argc, argv);
    // Initialize takes the --benchmark flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
