// Bytes a broken or hostile server could print for the server monitor's probes, read the way the
// monitor reads them: as the uptime's number and, through the bounded JSON reader, as each of
// the process, disk, memory, CPU and network reports. The input holds two samples split at the
// first NUL byte, so that the CPU histories merge and the network rates are computed between
// them. Each reader must give a value or its failure; any crash or sanitizer finding is a bug.

#include "probes/MonitorModels.h"
#include "util/BoundedJson.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

using namespace vantle;

namespace {

struct Sample {
    std::optional<TopProcesses> processes;
    FileSystemData disks;
    MemoryModel memory;
    std::optional<CpuReport> cpu;
    NetworkStatModel network;
};

Sample read(const QByteArray &bytes) {
    // The monitor holds a probe's output as text and reads its UTF-8 form.
    const QString output = QString::fromUtf8(bytes);
    bool ok = false;
    const qint64 seconds = output.trimmed().toLongLong(&ok);
    if (ok && seconds >= 0)
        (void)uptimeText(seconds);

    Sample sample;
    const MonitorJson json = parseBoundedJson<MonitorJson>(output.toStdString());
    if (json.is_discarded())
        return sample;
    try {
        sample.processes = TopProcesses::fromJson(json);
        (void)sample.processes->toJson().dump();
    } catch (const std::exception &) {
    }
    sample.disks = FileSystemData::fromJson(json);
    for (const FileSystemInfo &info : sample.disks.fsSize)
        (void)info.percentValue();
    (void)sample.disks.toString();
    (void)sample.disks.getRoot();
    (void)sample.disks.toJson().dump();
    try {
        sample.memory = MemoryModel::fromJson(json);
    } catch (const std::exception &) {
    }
    sample.memory.addUsage(sample.memory.usage());
    (void)sample.memory.toString();
    for (const auto &figure : {sample.memory.total, sample.memory.used, sample.memory.swapFree})
        (void)MemoryModel::formatSize(figure);
    (void)sample.memory.toJson().dump();
    try {
        sample.cpu = CpuReport::fromJson(json);
    } catch (const std::exception &) {
    }
    sample.network = NetworkStatModel::fromJson(json);
    for (const NetworkStat &stat : sample.network.networkStat) {
        (void)SizeFormatter::formatSize(stat.rxBytes.value_or(0));
        (void)SizeFormatter::formatSize(stat.txBytes.value_or(0));
    }
    return sample;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
        return true;
    }();
    (void)quiet;
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\0');
    const Sample first = read(split < 0 ? input : input.left(split));
    if (split < 0)
        return 0;
    Sample second = read(input.mid(split + 1));

    if (first.cpu && second.cpu) {
        CpuReport report = *first.cpu;
        report.merge(*second.cpu);
        report.merge(*second.cpu);
        (void)report.toJson().dump();
    }
    // The time between the samples as the monitor measures it: a second, or a few milliseconds.
    for (const auto interval : {std::chrono::milliseconds(1000), std::chrono::milliseconds(3)}) {
        NetworkStatModel model = second.network;
        model.updateRates(first.network, interval);
        model.updateRates(model, interval);
        (void)model.toJson().dump();
    }
    return 0;
}
