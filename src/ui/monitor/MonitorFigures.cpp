/*
 * Turns monitor model values into the texts, percentages, chart points and ring segments that the
 * monitor widgets show. Each function is a pure conversion of its argument, so callers may use
 * them in any order.
 */
#include "MonitorFigures.h"

#include "util/Format.h"

#include <algorithm>
#include <cmath>

namespace vantle {

QString cpuFigure(const CpuReport &report) {
    if (report.cpu.isEmpty())
        return QStringLiteral("-");
    return QString::number(report.cpu.first().total) + QLatin1Char('%');
}

int memoryPercent(const MemoryModel &memory) {
    if (!memory.total || *memory.total == 0 || !memory.used)
        return 0;
    // Example: used 3 and total 8 give 37.5, which is truncated to 37.
    const double share = double(*memory.used) / double(*memory.total) * 100.0;
    return int(std::clamp(std::trunc(share), 0.0, 100.0));
}

QString diskFigure(const FileSystemData &disks) {
    const std::optional<FileSystemInfo> root = disks.getRoot();
    return root ? root->percent : QStringLiteral("-");
}

NetworkRate currentRates(const NetworkStatModel &network) {
    for (const NetworkStat &stat : network.networkStat) {
        if (!stat.interface)
            continue;
        // Only the first named interface counts, so an empty history there gives zero rates
        // instead of falling through to later interfaces.
        return stat.history.isEmpty() ? NetworkRate{} : stat.history.last();
    }
    return {};
}

QString rateText(double bytesPerSecond) {
    // The upper bound keeps the value inside qint64's range before the cast.
    const double clamped = std::clamp(bytesPerSecond, 0.0, 9.0e18);
    return SizeFormatter::formatSize(qint64(clamped)) + QStringLiteral("/s");
}

QString processMemoryText(const TopProcess &process) {
    // Example: a memUsage of 204800 gives "204.8M".
    if (process.memUsage)
        return QString::number(double(*process.memUsage) / 1000.0, 'f', 1) + QLatin1Char('M');
    return QString::number(process.mem, 'f', 1) + QLatin1Char('%');
}

QString latencyText(std::optional<int> milliseconds) {
    if (!milliseconds || *milliseconds < 0)
        return QStringLiteral("- ms");
    if (*milliseconds == 0)
        return QStringLiteral("<1 ms");
    return QString::number(*milliseconds) + QStringLiteral(" ms");
}

UsageSeries usageSeries(const QList<int> &cpuHistory, const QList<int> &memoryHistory) {
    UsageSeries series;
    const qsizetype n = std::max(cpuHistory.size(), memoryHistory.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Example: three CPU samples and two memory samples give three points in each series, and
        // the third memory point is 0.
        series.cpu << QPointF(double(i), i < cpuHistory.size() ? cpuHistory[i] : 0);
        series.memory << QPointF(double(i), i < memoryHistory.size() ? memoryHistory[i] : 0);
    }
    return series;
}

QList<ChartSegment> diskSegments(const FileSystemInfo &root) {
    // A file system of size 0 (no share to compute): nothing used, in green.
    UsageAndColor usage{0, kUsageGreen};
    if (root.size > 0)
        usage = calculateUsageAndColor(double(root.available), double(root.size));
    const int percent = std::clamp(usage.percent, 0, 100);
    QList<ChartSegment> segments{{double(percent), QColor::fromRgba(usage.color)}};
    // A full disk at 100 gets a single segment, while 72 gives {72, usage colour} followed by {28,
    // blue}.
    if (percent != 100)
        segments << ChartSegment{double(100 - percent), kRingBlue};
    return segments;
}

} // namespace vantle
