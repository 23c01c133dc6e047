/*
 * Turns the JSON printed by the server probes into plain structs and writes the same keys back.
 * The helpers below set how strict each parser is: optionalInt and optionalText throw on a
 * mistyped value, intIfInt drops it silently, and lenientInt also accepts integer text. The
 * process, CPU and memory parsers throw, the file-system parsers never do, and the network parsers
 * log and fall back to empty values. Each new sample is parsed first and then combined with the
 * previous one through CpuReport::merge or NetworkStatModel::updateRates, which carry the
 * histories forward and trim them to kMonitorHistory.
 */
#include "MonitorModels.h"

#include "util/Console.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantle {

namespace {

QString text(const MonitorJson &value) {
    // get<std::string> throws on a non-string value, so every caller checks is_string first.
    return QString::fromStdString(value.get<std::string>());
}

std::string utf8(const QString &value) {
    return value.toStdString();
}

// An int field that may be absent or null; anything but an integer throws.
std::optional<qint64> optionalInt(const MonitorJson &json, const char *key) {
    // An explicit null counts the same as an absent key.
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw std::runtime_error(std::string("'") + key + "' is not an integer");
    return it->get<qint64>();
}

// A figure that is taken when it is an integer and absent otherwise.
std::optional<qint64> intIfInt(const MonitorJson &json, const char *key) {
    // Floats, texts and nulls all give nullopt without throwing; MemoryModel relies on this so
    // that an odd figure leaves just that field empty.
    const auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

std::optional<QString> optionalText(const MonitorJson &json, const char *key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error(std::string("'") + key + "' is not a text");
    return text(*it);
}

int percentFigure(const MonitorJson &json, const char *key) {
    const std::optional<qint64> value = optionalInt(json, key);
    // Clamps before narrowing so that a huge figure cannot overflow int: 5000000000 becomes
    // 1000000. An absent or null figure gives 0, while a non-integer still throws through
    // optionalInt.
    return value ? int(std::clamp<qint64>(*value, -1000000, 1000000)) : 0;
}

// An integer parsed from a text or a number; 0 when it is neither.
qint64 lenientInt(const MonitorJson &json, const char *key) {
    // The disks probe prints its sizes as quoted texts, which is why text is accepted here. " 42 "
    // gives 42, "4.5" fails toLongLong and gives 0, and a JSON float also gives 0.
    const auto it = json.find(key);
    if (it == json.end())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        const qint64 value = text(*it).trimmed().toLongLong(&ok);
        return ok ? value : 0;
    }
    return 0;
}

QString textOr(const MonitorJson &json, const char *key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? text(*it) : QString();
}

template<typename T>
void keepLast(QList<T> &list, qsizetype count) {
    // Drops from the front, so the newest values stay: 12 items with a count of 10 lose the first
    // two.
    if (list.size() > count)
        list.remove(0, list.size() - count);
}

QString fixed2(double value) {
    return QString::number(value, 'f', 2);
}

QString nullable(const std::optional<qint64> &value) {
    // Lets toString show an absent figure as null rather than as 0.
    return value ? QString::number(*value) : QStringLiteral("null");
}

} // namespace

// Processes

TopProcess TopProcess::fromJson(const MonitorJson &json) {
    TopProcess p;
    if (!json.is_object())
        throw std::runtime_error("a process is not an object");
    const std::optional<qint64> pid = optionalInt(json, "pid");
    if (!pid)
        throw std::runtime_error("'pid' is missing");
    p.pid = int(*pid);
    const std::optional<QString> name = optionalText(json, "name");
    if (!name)
        throw std::runtime_error("'name' is missing");
    p.name = *name;
    // Any JSON number, integer or not, is read as a double; an absent or null key leaves the field
    // at 0.
    for (auto [key, field] : {std::pair{"cpu", &p.cpu}, std::pair{"mem", &p.mem}}) {
        const auto it = json.find(key);
        if (it != json.end() && !it->is_null()) {
            if (!it->is_number())
                throw std::runtime_error(std::string("'") + key + "' is not a number");
            *field = it->get<double>();
        }
    }
    p.memUsage = optionalInt(json, "mem_usage");
    p.cmd = optionalText(json, "cmd");
    p.exe = optionalText(json, "exe");
    return p;
}

MonitorJson TopProcess::toJson() const {
    MonitorJson json = {{"pid", pid}, {"name", utf8(name)}, {"cpu", cpu}, {"mem", mem}};
    // Absent optionals are written as null, which fromJson reads back as absent, so the values
    // survive a round trip.
    json["mem_usage"] = memUsage ? MonitorJson(*memUsage) : MonitorJson(nullptr);
    json["cmd"] = cmd ? MonitorJson(utf8(*cmd)) : MonitorJson(nullptr);
    json["exe"] = exe ? MonitorJson(utf8(*exe)) : MonitorJson(nullptr);
    return json;
}

TopProcesses TopProcesses::fromJson(const MonitorJson &json) {
    const auto it = json.find("top_processes");
    // A single malformed process throws through here, so the whole list is lost, not only that
    // entry.
    if (it == json.end() || !it->is_array())
        throw std::runtime_error("'top_processes' is not a list");
    TopProcesses out;
    for (const MonitorJson &item : *it)
        out.topProcesses << TopProcess::fromJson(item);
    return out;
}

MonitorJson TopProcesses::toJson() const {
    MonitorJson list = MonitorJson::array();
    for (const TopProcess &p : topProcesses)
        list.push_back(p.toJson());
    return {{"top_processes", list}};
}

// File systems

FileSystemInfo FileSystemInfo::fromJson(const MonitorJson &json) {
    FileSystemInfo info;
    // A non-object entry still yields one item, with empty texts and zero sizes.
    if (!json.is_object())
        return info;
    info.fs = textOr(json, "fs");
    info.type = textOr(json, "type");
    info.size = lenientInt(json, "size");
    info.available = lenientInt(json, "available");
    info.percent = textOr(json, "percent");
    info.mount = textOr(json, "mount");
    return info;
}

MonitorJson FileSystemInfo::toJson() const {
    return {{"fs", utf8(fs)},         {"type", utf8(type)},       {"size", size},
            {"available", available}, {"percent", utf8(percent)}, {"mount", utf8(mount)}};
}

int FileSystemInfo::percentValue() const {
    QString digits = percent.trimmed();
    if (digits.endsWith(QLatin1Char('%')))
        digits.chop(1);
    bool ok = false;
    const double value = digits.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return 0;
    return int(std::clamp(value, 0.0, 100.0));
}

QString FileSystemInfo::toString() const {
    // The two-argument arg fills %1 and %2 in a single pass, so a % sign inside fs cannot be taken
    // for a later placeholder.
    return QStringLiteral("FileSystemInfo{fs: %1, type: %2, size: %3, available: %4, percent: %5, "
                          "mount: %6}")
        .arg(fs, type)
        .arg(size)
        .arg(available)
        .arg(percent, mount);
}

FileSystemData FileSystemData::fromJson(const MonitorJson &json) {
    FileSystemData data;
    if (!json.is_object())
        return data;
    const auto it = json.find("fsSize");
    // A missing or non-list key gives an empty list rather than an error.
    if (it == json.end() || !it->is_array())
        return data;
    for (const MonitorJson &item : *it)
        data.fsSize << FileSystemInfo::fromJson(item);
    return data;
}

MonitorJson FileSystemData::toJson() const {
    MonitorJson list = MonitorJson::array();
    for (const FileSystemInfo &info : fsSize)
        list.push_back(info.toJson());
    return {{"fsSize", list}};
}

QString FileSystemData::toString() const {
    QStringList items;
    for (const FileSystemInfo &info : fsSize)
        items << info.toString();
    return QStringLiteral("FileSystemData{fsSize: [") + items.join(QStringLiteral(", ")) +
           QStringLiteral("]}");
}

std::optional<FileSystemInfo> FileSystemData::getRoot() const {
    // Returns the first entry whose mount is exactly "/"; any later duplicates are ignored.
    for (const FileSystemInfo &info : fsSize)
        if (info.mount == QLatin1String("/"))
            return info;
    return std::nullopt;
}

// Memory

MemoryModel MemoryModel::fromJson(const MonitorJson &json) {
    // find is called only on an object, and a null "memory" counts as missing.
    const auto it = json.is_object() ? json.find("memory") : json.end();
    if (!json.is_object() || it == json.end() || it->is_null())
        throw std::runtime_error("Missing 'memory' key in JSON");
    if (!it->is_object())
        throw std::runtime_error("'memory' is not an object");
    MemoryModel m;
    m.total = intIfInt(*it, "total");
    m.free = intIfInt(*it, "free");
    m.used = intIfInt(*it, "used");
    m.buffCache = intIfInt(*it, "buffcache");
    m.swapTotal = intIfInt(*it, "swapTotal");
    m.swapUsed = intIfInt(*it, "swapUsed");
    m.swapFree = intIfInt(*it, "swapFree");
    return m;
}

MonitorJson MemoryModel::toJson() const {
    // Absent figures are written as 0, so after a round trip they come back present with the value
    // 0.
    auto v = [](const std::optional<qint64> &x) { return x.value_or(0); };
    return {{"total", v(total)},         {"free", v(free)},           {"used", v(used)},
            {"buffcache", v(buffCache)}, {"swapTotal", v(swapTotal)}, {"swapUsed", v(swapUsed)},
            {"swapFree", v(swapFree)}};
}

QString MemoryModel::toString() const {
    return QStringLiteral("MemoryModel(total: %1, free: %2, used: %3, buffCache: %4, swapTotal: "
                          "%5, swapUsed: %6, swapFree: %7)")
        .arg(nullable(total), nullable(free), nullable(used), nullable(buffCache),
             nullable(swapTotal), nullable(swapUsed), nullable(swapFree));
}

void MemoryModel::addUsage(int percent) {
    usageHistory << percent;
    keepLast(usageHistory, kMonitorHistory);
}

int MemoryModel::usage() const {
    // An absent total counts as 1. Example: used 3000000 of total 8000000 gives 37.5, truncated to
    // 37. The clamp keeps the int conversion in range when the total is absent and used is large.
    const qint64 t = total.value_or(1);
    if (t == 0)
        return 0;
    const double share = double(used.value_or(0)) / double(t) * 100.0;
    return int(std::clamp(std::trunc(share), -1e9, 1e9));
}

// The limits are KB based, with 1048576 KB to the GB. 512 gives "512 KB", 1536 gives "1.50 MB",
// 2097152 gives "2.00 GB", and a negative value takes the KB branch.
QString MemoryModel::formatSize(std::optional<qint64> kb) {
    if (!kb)
        return QStringLiteral("0 KB");
    if (*kb >= 1048576)
        return fixed2(double(*kb) / 1048576.0) + QStringLiteral(" GB");
    if (*kb < 1024)
        return QString::number(*kb) + QStringLiteral(" KB");
    return fixed2(double(*kb) / 1024.0) + QStringLiteral(" MB");
}

// CPU

CpuData CpuData::fromJson(const MonitorJson &json) {
    if (!json.is_object())
        throw std::runtime_error("a CPU line is not an object");
    CpuData d;
    // An absent or null name becomes empty, but a name that is not a string throws.
    d.name = optionalText(json, "name").value_or(QString());
    d.total = percentFigure(json, "total");
    d.user = percentFigure(json, "user");
    d.system = percentFigure(json, "system");
    d.idle = percentFigure(json, "idle");
    d.iowait = percentFigure(json, "iowait");
    d.irq = percentFigure(json, "irq");
    d.softirq = percentFigure(json, "softirq");
    d.steal = percentFigure(json, "steal");
    d.guest = percentFigure(json, "guest");
    d.guestNice = percentFigure(json, "guest_nice");
    return d;
}

MonitorJson CpuData::toJson() const {
    return {{"name", utf8(name)}, {"total", total},         {"user", user},
            {"system", system},   {"idle", idle},           {"iowait", iowait},
            {"irq", irq},         {"softirq", softirq},     {"steal", steal},
            {"guest", guest},     {"guest_nice", guestNice}};
}

CpuReport CpuReport::fromJson(const MonitorJson &json) {
    const auto it = json.is_object() ? json.find("cpu") : json.end();
    if (!json.is_object() || it == json.end() || !it->is_array())
        throw std::runtime_error("'cpu' is not a list");
    CpuReport report;
    for (const MonitorJson &item : *it)
        report.cpu << CpuData::fromJson(item);
    return report;
}

MonitorJson CpuReport::toJson() const {
    MonitorJson list = MonitorJson::array();
    for (const CpuData &d : cpu)
        list.push_back(d.toJson());
    return {{"cpu", list}};
}

void CpuReport::merge(const CpuReport &next) {
    // Pads with default entries so that each index of next exists here. Entries past next's length
    // keep their old figures and history.
    while (cpu.size() < next.cpu.size())
        cpu << CpuData{};
    for (qsizetype i = 0; i < next.cpu.size(); ++i) {
        // The history is moved out first because the assignment on the next line would overwrite
        // it with next's own history. Entries are paired by position, not by name.
        QList<int> history = std::move(cpu[i].totalHistory);
        cpu[i] = next.cpu[i];
        history << next.cpu[i].total;
        keepLast(history, kMonitorHistory);
        cpu[i].totalHistory = std::move(history);
    }
}

// Network

NetworkStat NetworkStat::fromJson(const MonitorJson &json) {
    NetworkStat stat;
    // Any exception is logged and replaces the entry with an empty one, so one bad interface does
    // not drop the rest of the list.
    try {
        if (!json.is_object())
            throw std::runtime_error("an interface is not an object");
        stat.interface = optionalText(json, "interface");
        stat.rxBytes = optionalInt(json, "rxBytes");
        stat.txBytes = optionalInt(json, "txBytes");
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("Error parsing NetworkStat: ") + QString::fromUtf8(e.what()));
        return NetworkStat{};
    }
    return stat;
}

MonitorJson NetworkStat::toJson() const {
    MonitorJson list = MonitorJson::array();
    // The history is written, but fromJson does not read it back. An absent interface name is
    // written as "unknown".
    for (const NetworkRate &rate : history)
        list.push_back({{"rxRate", rate.rxRate}, {"txRate", rate.txRate}});
    return {{"interface", utf8(interface.value_or(QStringLiteral("unknown")))},
            {"rxBytes", rxBytes.value_or(0)},
            {"txBytes", txBytes.value_or(0)},
            {"history", list}};
}

std::optional<NetworkRate>
NetworkStat::calculateRateAndUpdateHistory(const NetworkStat &previous,
                                           std::chrono::milliseconds interval) {
    // Returns early when any counter is missing or the interval is zero or negative; the history
    // is left untouched in that case.
    if (!rxBytes || !txBytes || !previous.rxBytes || !previous.txBytes || interval.count() <= 0)
        return std::nullopt;
    const double seconds = double(interval.count()) / 1000.0;
    NetworkRate rate;
    // The counters come from the server: their difference may not fit in 64 bits.
    const auto perSecond = [seconds](qint64 now, qint64 before) {
        // The difference is taken in doubles, and a counter that went back, for example after a
        // reset, gives 0. Example: 3000000 then 3500000 bytes over 2000 ms gives 250000 bytes per
        // second.
        return std::max(0.0, (double(now) - double(before)) / seconds);
    };
    rate.rxRate = perSecond(*rxBytes, *previous.rxBytes);
    rate.txRate = perSecond(*txBytes, *previous.txBytes);
    history << rate;
    keepLast(history, kMonitorHistory);
    return rate;
}

NetworkStatModel NetworkStatModel::fromJson(const MonitorJson &json) {
    NetworkStatModel model;
    if (!json.is_object())
        return model;
    const auto it = json.find("networkStat");
    // A missing key is taken silently as an empty list; only a key holding a non-list is logged.
    if (it == json.end())
        return model;
    if (!it->is_array()) {
        consoleLine(QStringLiteral("Error parsing NetworkStatModel: 'networkStat' is not a list"));
        return model;
    }
    for (const MonitorJson &item : *it)
        model.networkStat << NetworkStat::fromJson(item);
    return model;
}

MonitorJson NetworkStatModel::toJson() const {
    MonitorJson list = MonitorJson::array();
    for (const NetworkStat &stat : networkStat)
        list.push_back(stat.toJson());
    return {{"networkStat", list}};
}

void NetworkStatModel::updateRates(const NetworkStatModel &previous,
                                   std::chrono::milliseconds interval) {
    for (NetworkStat &entry : networkStat) {
        const NetworkStat *before = nullptr;
        // Linear search by interface name. Two entries without a name compare equal as optionals,
        // so they pair with each other.
        for (const NetworkStat &p : previous.networkStat)
            if (p.interface == entry.interface) {
                before = &p;
                break;
            }
        if (!before)
            continue; // new here: no rate before a second sample
        // The rate it returns is not needed here; the call appends the rate, when there is one, to
        // entry.history. That history starts empty after fromJson.
        entry.calculateRateAndUpdateHistory(*before, interval);
        // The previous history goes in front of the new rate and is trimmed again, so it holds at
        // most kMonitorHistory rates. Without a new rate, the previous history is still carried
        // over.
        QList<NetworkRate> history = before->history + entry.history;
        keepLast(history, kMonitorHistory);
        entry.history = std::move(history);
    }
}

QString SizeFormatter::formatSize(qint64 bytes) {
    // The thresholds use 1024-byte steps: 1536 gives "1.50 KB" and 1073741824 gives "1.00 GB".
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return fixed2(double(bytes) / 1024.0) + QStringLiteral(" KB");
    if (bytes >= 1073741824)
        return fixed2(double(bytes) / 1073741824.0) + QStringLiteral(" GB");
    return fixed2(double(bytes) / 1048576.0) + QStringLiteral(" MB");
}

QString uptimeText(qint64 seconds) {
    // 93600 s gives 1 day and 1 hour, which takes the last branch. 172800 s gives 2 days and 0
    // hours, which takes the days-only branch. Anything under 3600 s, negative values included,
    // reaches the first branch.
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    if (days <= 0 && hours <= 0)
        return QStringLiteral("不满一个小时");
    if (days <= 0)
        return QStringLiteral("%1 小时").arg(hours);
    if (hours <= 0)
        return QStringLiteral("%1 天").arg(days);
    return QStringLiteral("%1 天 %2 小时").arg(days).arg(hours);
}

} // namespace vantle
