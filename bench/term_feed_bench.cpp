// Output built to be slow to parse, beside plain text, through the feeder that parses a
// session's output in slices on the interface thread: 1 MiB of REP sequences (`x ESC[65535b`),
// 1 MiB of scrolls inside a region (`ESC[99S ESC[99T` under `ESC[2;23r`) and 1 MiB of plain
// `ls -lR` text, at 80x24 and 200x50. The "network" hands over 64 KiB per event-loop turn while
// the feeder's backlog is below 1 MiB (the session stops reading above it). The figure to
// compare is the longest stall of the event loop (the longest gap between two turns, seen by a
// zero timer): with the feeder beside writing each 64 KiB read straight into the terminal as
// before, and the hostile inputs beside plain text. Run: bash bench/term_feed.sh

#include "TermFeeder.h"
#include "Terminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>

using namespace vantle;

namespace {

constexpr size_t kInput = 1u << 20;
constexpr size_t kRead = 64u << 10;
constexpr qint64 kBacklog = 1 << 20;

std::string repeated(const std::string &head, const std::string &unit) {
    std::string out = head;
    while (out.size() < kInput)
        out += unit;
    return out;
}

std::string plainText() {
    std::string listing;
    if (FILE *pipe = popen("LC_ALL=C ls -lR /usr 2>/dev/null", "r")) {
        char buffer[65536];
        size_t n;
        while (listing.size() < kInput && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            listing.append(buffer, n);
        pclose(pipe);
    }
    std::string out;
    for (char c : listing) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return repeated(out, "plain text\r\n").substr(0, kInput);
}

struct Figures {
    double seconds = 0;
    double longestStallMs = 0;
};

Figures run(const std::string &input, int columns, int rows, bool sliced) {
    Terminal terminal(Terminal::kSessionHistory, columns, rows);
    TermFeeder feeder(&terminal);
    QEventLoop loop;
    QElapsedTimer clock;
    size_t at = 0;
    qint64 lastTurn = 0;
    qint64 longest = 0;
    QTimer network;
    network.setInterval(0);
    QObject::connect(&network, &QTimer::timeout, [&] {
        if (at >= input.size() || feeder.queuedBytes() >= kBacklog)
            return;
        const std::string_view read = std::string_view(input).substr(at, kRead);
        if (sliced)
            feeder.writeBytes(read);
        else
            terminal.writeBytes(read);
        at += read.size();
    });
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTurn);
        lastTurn = now;
        if (at >= input.size() && feeder.queuedBytes() == 0)
            loop.quit();
    });
    clock.start();
    network.start();
    turn.start();
    loop.exec();
    return {double(clock.nsecsElapsed()) / 1e9, double(longest) / 1e6};
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const struct {
        const char *name;
        std::string bytes;
    } inputs[] = {
        {"plain text (reference)", plainText()},
        {"REP x ESC[65535b", repeated("x", "x\x1b[65535b")},
        {"region scrolls ESC[99S/T", repeated("\x1b[2;23r", "\x1b[99S\x1b[99T")},
    };
    std::printf("1 MiB each, read 64 KiB per turn; longest event-loop stall and total time\n");
    std::printf("%-26s %-8s %22s %22s\n", "input", "size", "sliced (feeder)",
                "straight (64 KiB writes)");
    for (const auto &[columns, rows] : {std::pair{80, 24}, std::pair{200, 50}}) {
        for (const auto &input : inputs) {
            const Figures sliced = run(input.bytes, columns, rows, true);
            const Figures straight = run(input.bytes, columns, rows, false);
            std::printf("%-26s %3dx%-4d %8.2f ms %8.3f s %8.2f ms %8.3f s\n", input.name, columns,
                        rows, sliced.longestStallMs, sliced.seconds, straight.longestStallMs,
                        straight.seconds);
        }
    }
    return 0;
}
