#pragma once

// The figures the status bar and the monitor panel show, worked out from a session's monitor
// fields: plain functions, so each rule has one place.

#include "probes/MonitorModels.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QString>
#include <optional>

namespace vantle {

// The sum line's total + "%", or "-" while the report is empty.
QString cpuFigure(const CpuReport &report);
// used ÷ total × 100, truncated, 0 to 100; 0 when total is absent or 0 or used is absent.
int memoryPercent(const MemoryModel &memory);
// The root file system's percent text, or "-" without one.
QString diskFigure(const FileSystemData &disks);
// The last rates of the first interface that has a name (in the server's order); 0 without.
NetworkRate currentRates(const NetworkStatModel &network);
// A rate in bytes per second as "1.00 KB/s".
QString rateText(double bytesPerSecond);
// A process's memory: its resident size in M (KB ÷ 1000, one decimal), else its share in %.
QString processMemoryText(const TopProcess &process);
// The latency of the host list's ping: "N ms"; "<1 ms" for a ping under a millisecond; "- ms"
// when none is known or it failed (negative).
QString latencyText(std::optional<int> milliseconds);

// The chart's two series over the longer history, the shorter padded with zeros.
struct UsageSeries {
    QList<QPointF> cpu;
    QList<QPointF> memory;
    bool operator==(const UsageSeries &) const = default;
};
UsageSeries usageSeries(const QList<int> &cpuHistory, const QList<int> &memoryHistory);

// The disk ring: (percent used, colour) and the free part in blue unless it is full.
struct ChartSegment {
    double value = 0;
    QColor color;
    bool operator==(const ChartSegment &) const = default;
};
QList<ChartSegment> diskSegments(const FileSystemInfo &root);
inline const QColor kRingBlue = QColor(0x21, 0x96, 0xF3);

} // namespace vantle
