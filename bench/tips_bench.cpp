// Filtering the command-tips dictionary on a key press, beside the floor of a bare prefix scan
// over the same commands held as std::string (no Qt strings, no sorting, no result list).
//   bash bench/tips.sh

#include "term/ShortcutCommand.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

using namespace vantle;

namespace {

// What a user types, key by key, in a few common cases.
const char *const kPrefixes[] = {"l", "ls", "ls -", "ls -l", "a", "apt-get ", "git", "x", "zz"};

void filterDictionary(benchmark::State &state) {
    std::vector<ShortcutCommand> &all = defaultShortcutCommands();
    const QString prefix = QString::fromLatin1(kPrefixes[state.range(0)]);
    size_t found = 0;
    for (auto _ : state) {
        auto tips = filterShortcutCommands(all, prefix);
        found = tips.size();
        benchmark::DoNotOptimize(tips.data());
    }
    state.SetLabel(std::string("ours, \"") + kPrefixes[state.range(0)] + "\", " +
                   std::to_string(found) + " tips of " + std::to_string(all.size()));
}
BENCHMARK(filterDictionary)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

void bareScan(benchmark::State &state) {
    std::vector<std::string> commands;
    for (const ShortcutCommand &c : defaultShortcutCommands())
        commands.push_back(c.command.toStdString());
    const std::string prefix = kPrefixes[state.range(0)];
    for (auto _ : state) {
        size_t n = 0;
        for (const std::string &c : commands)
            n += c.compare(0, prefix.size(), prefix) == 0;
        benchmark::DoNotOptimize(n);
    }
    state.SetLabel(std::string("reference bare scan, \"") + kPrefixes[state.range(0)] + "\"");
}
BENCHMARK(bareScan)->DenseRange(0, 8)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
