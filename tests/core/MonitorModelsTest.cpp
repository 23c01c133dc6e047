// The monitor's models: parsing what the probes print (and what they print when something goes
// wrong), the CPU merge, the memory and network histories and rates, and the text forms.

#include "probes/MonitorModels.h"
#include "probes/MonitorProbes.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

// Uses the library's default parse, which throws on malformed text, so a typo in a test literal
// fails the test instead of giving an empty value.
MonitorJson json(const char *text) {
    return MonitorJson::parse(text);
}

// uptimeText shows days and whole hours and drops the rest. Below 3600 seconds it says less than
// an hour, 90000 gives 1 day 1 hour, and 2*86400+3600+3599 = 176399 still gives 2 days 1 hour.
TEST(MonitorModels, UptimeAndSizeTexts) {
    const std::pair<qint64, const char *> uptimes[] = {
        {0, "不满一个小时"}, {3599, "不满一个小时"}, {3600, "1 小时"},
        {86400, "1 天"},     {90000, "1 天 1 小时"}, {2 * 86400 + 3600 + 3599, "2 天 1 小时"},
    };
    for (const auto &[seconds, text] : uptimes)
        EXPECT_EQ(uptimeText(seconds), QString::fromUtf8(text)) << seconds;

    // MemoryModel::formatSize takes kilobytes: a whole number of KB below 1024, then MB and GB
    // with two decimals. 1048575 KB is 1023.999 MB and prints as 1024.00 MB, because the unit
    // changes only at 1048576. 3670016 KB is 3.50 GB, and an absent value prints as 0 KB.
    const std::pair<std::optional<qint64>, const char *> kb[] = {
        {std::nullopt, "0 KB"},  {1023, "1023 KB"},    {2048, "2.00 MB"},
        {1048575, "1024.00 MB"}, {1048576, "1.00 GB"}, {3 * 1048576 + 524288, "3.50 GB"},
    };
    for (const auto &[value, text] : kb)
        EXPECT_EQ(MemoryModel::formatSize(value), QString::fromUtf8(text));
    // SizeFormatter::formatSize takes bytes and uses the same steps: 209715 / 1024 = 204.799
    // rounds to 204.80 KB, and 214748365 / 1048576 is 204.80 MB.
    const std::pair<qint64, const char *> bytes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {209715, "204.80 KB"},
        {214748365, "204.80 MB"},
        {1073741824, "1.00 GB"},
    };
    for (const auto &[value, text] : bytes)
        EXPECT_EQ(SizeFormatter::formatSize(value), QString::fromUtf8(text));
}

TEST(MonitorModels, CpuReportsMergeWithHistoriesOfTen) {
    CpuReport stored;
    // The first merge into an empty report creates one entry whose history is {10}.
    stored.merge(CpuReport::fromJson(json(R"({"cpu":[{"name":"cpu","total":10}]})")));
    // More lines: new entries start with empty histories.
    stored.merge(CpuReport::fromJson(json(
        R"({"cpu":[{"name":"cpu","total":20,"user":15,"nice":3},{"name":"cpu0","total":30}]})")));
    // The second report has two lines. cpu gets 20 added to its history and its user value
    // replaced; cpu0 is new and starts with its own total as its only history value.
    ASSERT_EQ(stored.cpu.size(), 2);
    EXPECT_EQ(stored.cpu[0].totalHistory, (QList<int>{10, 20}));
    EXPECT_EQ(stored.cpu[0].user, 15);
    EXPECT_EQ(stored.cpu[1].totalHistory, (QList<int>{30}));
    // Fewer lines: the extra entry keeps its last values.
    stored.merge(CpuReport::fromJson(json(R"({"cpu":[{"name":"cpu","total":40}]})")));
    // cpu0 is missing from the third report, so it keeps its total of 30 instead of being removed.
    EXPECT_EQ(stored.cpu[1].total, 30);
    // Eleven more merges push the cpu history past the limit, and it stays at kMonitorHistory
    // entries.
    for (int i = 0; i < 11; ++i)
        stored.merge(CpuReport::fromJson(json(R"({"cpu":[{"name":"cpu","total":50}]})")));
    EXPECT_EQ(stored.cpu[0].totalHistory.size(), kMonitorHistory);
    // Wrong types are errors the probe reports; the stored report is not touched by them.
    for (const char *bad : {R"({"cpu":{}})", R"({"cpu":[{"total":"10"}]})", R"({"cpu":[1]})",
                            R"({"other":[]})", R"([])"})
        EXPECT_THROW(CpuReport::fromJson(json(bad)), std::exception) << bad;
}

TEST(MonitorModels, MemoryParsesUsageAndKeepsTenValues) {
    MemoryModel m = MemoryModel::fromJson(json(
        R"({"memory":{"total":1000,"free":100,"used":333,"buffcache":5,"swapTotal":0,"swapUsed":0,"swapFree":0}})"));
    // Usage is used divided by total in whole percent: 333 of 1000 is 33.3, cut to 33.
    EXPECT_EQ(m.usage(), 33);
    EXPECT_EQ(m.toString(),
              QStringLiteral("MemoryModel(total: 1000, free: 100, used: 333, "
                             "buffCache: 5, swapTotal: 0, swapUsed: 0, swapFree: 0)"));
    try {
        MemoryModel::fromJson(json(R"({"other":{}})"));
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Missing 'memory' key in JSON");
    }
    // A default model has no figures: usage is 0 and the size prints as 0 KB.
    const MemoryModel empty;
    EXPECT_EQ(empty.usage(), 0);
    EXPECT_EQ(MemoryModel::formatSize(empty.total), QStringLiteral("0 KB"));
    // A total of 0 with used at 5 gives 0, with no division by zero.
    const MemoryModel zero = MemoryModel::fromJson(json(R"({"memory":{"total":0,"used":5}})"));
    EXPECT_EQ(zero.usage(), 0);
    // A figure that is no integer is absent; a huge one does not overflow the share.
    const MemoryModel odd = MemoryModel::fromJson(
        json(R"({"memory":{"total":"x","used":99999999999999999999,"free":1.5}})"));
    // A text or fractional figure is absent. used, 99999999999999999999, is beyond the 64-bit
    // range, and the parse must not throw for it.
    EXPECT_FALSE(odd.total);
    EXPECT_FALSE(odd.free);
    MemoryModel history;
    // addUsage keeps the last ten values, so of 0 to 11 the first two are dropped.
    for (int i = 0; i < 12; ++i)
        history.addUsage(i);
    EXPECT_EQ(history.usageHistory, (QList<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(MonitorModels, NetworkRatesUseTheTimeThatPassedAndNeedTwoSamples) {
    const NetworkStatModel first = NetworkStatModel::fromJson(
        json(R"({"networkStat":[{"interface":"eth0","rxBytes":1000,"txBytes":5000}]})"));
    NetworkStatModel second = NetworkStatModel::fromJson(json(
        R"({"networkStat":[{"interface":"eth0","rxBytes":4000,"txBytes":4000},
                           {"interface":"eth1","rxBytes":900000,"txBytes":900000}]})"));
    // updateRates divides each interface's byte difference since the previous sample by the time
    // that passed, and adds the rates to its history.
    second.updateRates(first, 1500ms);
    ASSERT_EQ(second.networkStat.size(), 2);
    // 3000 bytes in 1.5 s; a counter that went down gives 0.
    ASSERT_EQ(second.networkStat[0].history.size(), 1);
    // eth0 received 4000 - 1000 = 3000 bytes in 1.5 s, which is 2000 per second. Its sent counter
    // fell from 5000 to 4000, which gives 0.
    EXPECT_DOUBLE_EQ(second.networkStat[0].history[0].rxRate, 2000.0);
    EXPECT_DOUBLE_EQ(second.networkStat[0].history[0].txRate, 0.0);
    // An interface new in this sample has no rate yet (not its whole counter).
    EXPECT_TRUE(second.networkStat[1].history.isEmpty());
    NetworkStatModel previous = second;
    // Each sample's history carries over from the one before. Twelve more samples would bring it
    // to 13 rates, but it is capped at kMonitorHistory.
    for (int i = 0; i < 12; ++i) {
        NetworkStatModel next = NetworkStatModel::fromJson(
            json(R"({"networkStat":[{"interface":"eth0","rxBytes":4000,"txBytes":4000}]})"));
        next.updateRates(previous, 2s);
        previous = next;
    }
    EXPECT_EQ(previous.networkStat[0].history.size(), kMonitorHistory);
    // Counters at the ends of the range: the difference is taken, not a wrapped one.
    const NetworkStatModel low = NetworkStatModel::fromJson(json(R"({"networkStat":[{
        "interface":"e",
        "rxBytes":-9223372036854775807,"txBytes":9223372036854775807}]})"));
    NetworkStatModel high = NetworkStatModel::fromJson(json(R"({"networkStat":[{
        "interface":"e",
        "rxBytes":9223372036854775807,"txBytes":-9223372036854775807}]})"));
    // rx rises from -(2^63-1) to 2^63-1 in 1 s, a difference of 2*(2^63-1) that no qint64 can
    // hold. tx falls, which gives 0.
    high.updateRates(low, 1s);
    ASSERT_EQ(high.networkStat[0].history.size(), 1);
    EXPECT_DOUBLE_EQ(high.networkStat[0].history[0].rxRate, 2.0 * 9223372036854775807.0);
    EXPECT_DOUBLE_EQ(high.networkStat[0].history[0].txRate, 0.0);
    // Garbage: a list that is no list, an entry with wrong types.
    EXPECT_TRUE(NetworkStatModel::fromJson(json(R"({"networkStat":{}})")).networkStat.isEmpty());
    const NetworkStatModel wrong =
        NetworkStatModel::fromJson(json(R"({"networkStat":[{"interface":1,"rxBytes":"2"}]})"));
    ASSERT_EQ(wrong.networkStat.size(), 1);
    EXPECT_FALSE(wrong.networkStat[0].interface);
    EXPECT_EQ(wrong.networkStat[0].toJson()["interface"], "unknown");
}

// Disk figures arrive as texts and are read leniently instead of throwing. A text that is not a
// number gives 0, the percent sign is removed, and an entry that is not an object still becomes an
// empty entry.
TEST(MonitorModels, DisksParseLenientlyAndFindTheRoot) {
    const FileSystemData data = FileSystemData::fromJson(json(
        R"({"fsSize":[{"fs":"/dev/vda","type":"ext4","size":"1000","available":"x","percent":"49%","mount":"/mnt/with space"},
                     {"fs":"overlay","size":"0","percent":"-","mount":"/"},
                     {"fs":"big","size":"99999999999999999999999","percent":"120%","mount":"/big"},
                     7]})"));
    ASSERT_EQ(data.fsSize.size(), 4);
    EXPECT_EQ(data.fsSize[0].size, 1000);
    EXPECT_EQ(data.fsSize[0].available, 0);
    EXPECT_EQ(data.fsSize[0].percentValue(), 49);
    EXPECT_EQ(data.fsSize[0].mount, QStringLiteral("/mnt/with space"));
    // getRoot picks the entry mounted at /, which is the second one here.
    ASSERT_TRUE(data.getRoot());
    EXPECT_EQ(data.getRoot()->fs, QStringLiteral("overlay"));
    EXPECT_EQ(data.getRoot()->percentValue(), 0); // size 0: nothing used
    // A size too large for the integer reads as 0, and 120% is capped at 100.
    EXPECT_EQ(data.fsSize[2].size, 0);
    EXPECT_EQ(data.fsSize[2].percentValue(), 100);
    EXPECT_TRUE(data.fsSize[3].fs.isEmpty());
    // A null list, or a document that is not an object, gives no entries and no root.
    EXPECT_FALSE(FileSystemData::fromJson(json(R"({"fsSize":null})")).getRoot());
    EXPECT_TRUE(FileSystemData::fromJson(json(R"("text")")).fsSize.isEmpty());
}

TEST(MonitorModels, ProcessesNeedTheirKeysAndTypes) {
    // Process fields are checked strictly. A null mem_usage or cmd becomes absent, and an integer
    // mem value is accepted.
    const TopProcesses top = TopProcesses::fromJson(json(
        R"({"top_processes":[{"pid":1,"name":"init","cpu":1,"mem":0.5,"mem_usage":null,"cmd":null,"exe":"/sbin/init"},
                             {"pid":2,"name":"a \"b\"","cpu":12.5,"mem":1,"mem_usage":2048,"cmd":"x\ny","exe":null}]})"));
    ASSERT_EQ(top.topProcesses.size(), 2);
    EXPECT_FALSE(top.topProcesses[0].memUsage);
    EXPECT_FALSE(top.topProcesses[0].cmd);
    EXPECT_EQ(top.topProcesses[1].name, QStringLiteral("a \"b\""));
    EXPECT_EQ(top.topProcesses[1].memUsage, 2048);
    // A round trip through toJson and fromJson keeps the newline in cmd.
    EXPECT_EQ(TopProcesses::fromJson(top.toJson()).topProcesses[1].cmd, QStringLiteral("x\ny"));
    // A missing pid, a pid or cpu given as text, a fractional mem_usage and a list given as an
    // object each throw.
    for (const char *bad :
         {R"({"top_processes":[{"name":"x"}]})", R"({"top_processes":[{"pid":"1","name":"x"}]})",
          R"({"top_processes":[{"pid":1,"name":"x","cpu":"1"}]})",
          R"({"top_processes":[{"pid":1,"name":"x","mem_usage":1.5}]})", R"({"top_processes":{}})"})
        EXPECT_THROW(TopProcesses::fromJson(json(bad)), std::exception) << bad;
}

// A server runs a remote command as `<login shell> -c <command>`. With /bin/sh (dash here) as the
// login shell, every probe's command still runs and prints what its model reads, from this
// machine's /proc, /sys, ps and df.
TEST(MonitorModels, ProbesRunUnderAPosixLoginShell) {
    // Each probe's command runs through /bin/sh -c, as a server would run it, and must finish
    // within 20 seconds with exit code 0.
    const MonitorProbe probes[] = {MonitorProbe::Uptime, MonitorProbe::Processes,
                                   MonitorProbe::Disks,  MonitorProbe::Memory,
                                   MonitorProbe::Cpu,    MonitorProbe::Network};
    for (MonitorProbe probe : probes) {
        const std::string name = monitorProbeName(probe).toStdString();
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), monitorProbeCommand(probe)});
        ASSERT_TRUE(shell.waitForFinished(20000)) << name;
        EXPECT_EQ(shell.exitCode(), 0) << name << ": " << shell.readAllStandardError().toStdString();
        const QByteArray out = shell.readAllStandardOutput();
        if (probe == MonitorProbe::Uptime) {
            // Uptime prints a bare number of seconds, not JSON.
            EXPECT_GT(out.trimmed().toLongLong(), 0) << out.toStdString();
            continue;
        }
        // Parsed with exceptions turned off, so output that is not JSON gives a discarded value,
        // and the assertion prints it.
        const MonitorJson parsed = MonitorJson::parse(out.toStdString(), nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << name << ": " << out.toStdString();
        switch (probe) {
        case MonitorProbe::Processes:
            EXPECT_FALSE(TopProcesses::fromJson(parsed).topProcesses.isEmpty()) << out.toStdString();
            break;
        case MonitorProbe::Disks:
            EXPECT_TRUE(FileSystemData::fromJson(parsed).getRoot()) << out.toStdString();
            break;
        case MonitorProbe::Memory:
            EXPECT_GT(MemoryModel::fromJson(parsed).total.value_or(0), 0) << out.toStdString();
            break;
        case MonitorProbe::Cpu:
            // At least two cpu entries are expected from this machine.
            EXPECT_GT(CpuReport::fromJson(parsed).cpu.size(), 1) << out.toStdString();
            break;
        case MonitorProbe::Network:
            EXPECT_FALSE(NetworkStatModel::fromJson(parsed).networkStat.isEmpty()) << out.toStdString();
            break;
        default:
            break;
        }
    }
}

} // namespace
