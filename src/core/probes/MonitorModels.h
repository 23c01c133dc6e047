#pragma once

// What the server monitor reads from a server, as plain values: the busiest processes, the file
// systems, memory, the CPUs with their recent totals, and the network interfaces with their
// recent rates. Each parses the JSON its probe prints (fromJson) and writes the same keys back
// (toJson). Sizes from the server are kilobytes unless said otherwise.

#include <QList>
#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

namespace vantle {

using MonitorJson = nlohmann::json;

// How many past values a history keeps.
inline constexpr qsizetype kMonitorHistory = 10;

struct TopProcess {
    int pid = 0;
    QString name;
    double cpu = 0;
    double mem = 0;
    std::optional<qint64> memUsage; // resident memory in KB
    std::optional<QString> cmd;
    std::optional<QString> exe;

    // Throws std::exception on a missing or mistyped key.
    static TopProcess fromJson(const MonitorJson &json);
    MonitorJson toJson() const;
};

struct TopProcesses {
    QList<TopProcess> topProcesses;

    static TopProcesses fromJson(const MonitorJson &json); // throws like TopProcess
    MonitorJson toJson() const;
};

struct FileSystemInfo {
    QString fs;
    QString type;
    qint64 size = 0;      // KB
    qint64 available = 0; // KB
    QString percent;      // as df prints it, with its "%"
    QString mount;

    static FileSystemInfo fromJson(const MonitorJson &json); // never throws
    MonitorJson toJson() const;
    // The used share as a number, 0 to 100; 0 when df printed none (a file system of size 0).
    int percentValue() const;
    QString toString() const;
};

struct FileSystemData {
    QList<FileSystemInfo> fsSize;

    static FileSystemData fromJson(const MonitorJson &json); // never throws
    MonitorJson toJson() const;
    QString toString() const;
    // The file system mounted at "/" exactly.
    std::optional<FileSystemInfo> getRoot() const;
};

struct MemoryModel {
    std::optional<qint64> total, free, used, buffCache, swapTotal, swapUsed, swapFree;
    QList<int> usageHistory; // percentages, oldest first

    // Reads the figures under "memory"; throws std::runtime_error("Missing 'memory' key in
    // JSON") without it.
    static MemoryModel fromJson(const MonitorJson &json);
    MonitorJson toJson() const;
    QString toString() const;
    void addUsage(int percent);
    // used / total in percent, truncated; 0 for a total of 0.
    int usage() const;
    static QString formatSize(std::optional<qint64> kb);
};

struct CpuData {
    QString name; // "cpu" for the sum line, cpu0, cpu1, ...
    int total = 0, user = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0,
        guest = 0, guestNice = 0;
    QList<int> totalHistory; // oldest first

    static CpuData fromJson(const MonitorJson &json); // throws on a mistyped figure
    MonitorJson toJson() const;
};

struct CpuReport {
    QList<CpuData> cpu;

    static CpuReport fromJson(const MonitorJson &json); // throws
    MonitorJson toJson() const;
    // Takes the figures of a new report entry by entry, extending this list when the new one
    // is longer, and appends each new total to the entry's history.
    void merge(const CpuReport &next);
};

struct NetworkRate {
    double rxRate = 0; // bytes per second
    double txRate = 0;
    bool operator==(const NetworkRate &) const = default;
};

struct NetworkStat {
    std::optional<QString> interface;
    std::optional<qint64> rxBytes, txBytes; // counters since boot
    QList<NetworkRate> history;             // oldest first

    static NetworkStat fromJson(const MonitorJson &json); // logs and gives an empty entry
    MonitorJson toJson() const;
    // The rates since previous over the time that passed, appended to the history. Without
    // counters on either side there is no rate: nothing is appended and nothing is returned.
    std::optional<NetworkRate> calculateRateAndUpdateHistory(const NetworkStat &previous,
                                                             std::chrono::milliseconds interval);
};

struct NetworkStatModel {
    QList<NetworkStat> networkStat;

    static NetworkStatModel fromJson(const MonitorJson &json); // logs and gives an empty list
    MonitorJson toJson() const;
    // Rates of every interface against the same interface in previous, the histories carried
    // over. An interface that previous lacks gets no rate yet.
    void updateRates(const NetworkStatModel &previous, std::chrono::milliseconds interval);
};

struct SizeFormatter {
    static QString formatSize(qint64 bytes);
};

// "不满一个小时", "N 小时", "N 天", "N 天 M 小时".
QString uptimeText(qint64 seconds);

} // namespace vantle
