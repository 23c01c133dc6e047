// The terminal core against libvterm 0.1.4, fed the same bytes in the same run: `ls -lR /usr`
// (plain), `ls --color=always -lR /usr` (coloured) and CJK text, at 80x24 and 200x50, in pieces
// of 4 KiB as a pty read hands them over. Our core takes 96 MiB per iteration; libvterm, several
// times slower, takes the first 4 MiB of the same block. The figure to compare is
// bytes_per_second. The scroll-back benchmark reports the memory (MiB) of a session whose
// 1000-line scroll-back is full at 200 columns.

#include "Terminal.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <string>
#include <vterm.h>

using namespace vantle;

namespace {

constexpr size_t kBlock = 16u << 20; // one block of text; our core takes it six times: 96 MiB
constexpr int kCoreRepeats = 6;

std::string run(const char *command) {
    std::string out;
    if (FILE *pipe = popen(command, "r")) {
        char buffer[65536];
        size_t n;
        while (out.size() < kBlock && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

std::string fillBlock(std::string text) {
    if (text.empty())
        text = "ls: nothing listed\r\n";
    std::string block;
    block.reserve(kBlock);
    while (block.size() < kBlock)
        block += text;
    block.resize(kBlock);
    return block;
}

// The pty turns every "\n" into "\r\n" on its way to the terminal.
std::string withCarriageReturns(const std::string &text) {
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const std::string &plainText() {
    static const std::string text =
        fillBlock(withCarriageReturns(run("LC_ALL=C ls -lR /usr 2>/dev/null")));
    return text;
}

const std::string &colouredText() {
    static const std::string text =
        fillBlock(withCarriageReturns(run("LC_ALL=C ls --color=always -lR /usr 2>/dev/null")));
    return text;
}

const std::string &cjkText() {
    static const std::string text = [] {
        std::mt19937 random(1);
        std::string lines;
        while (lines.size() < (1u << 20)) {
            const int words = 1 + int(random() % 10);
            for (int w = 0; w < words; ++w) {
                const int length = 1 + int(random() % 6);
                for (int i = 0; i < length; ++i) {
                    const char32_t cp = 0x4e00 + random() % 0x5000;
                    lines += char(0xe0 | (cp >> 12));
                    lines += char(0x80 | ((cp >> 6) & 0x3f));
                    lines += char(0x80 | (cp & 0x3f));
                }
                lines += random() % 4 ? " " : "，";
            }
            lines += "\r\n";
        }
        return fillBlock(lines);
    }();
    return text;
}

const std::string &textOf(int kind) {
    return kind == 0 ? plainText() : kind == 1 ? colouredText() : cjkText();
}

const char *kKinds[] = {"plain", "coloured", "cjk"};

void core(benchmark::State &state) {
    const std::string &text = textOf(int(state.range(0)));
    const int columns = int(state.range(1)), rows = int(state.range(2));
    for (auto _ : state) {
        Terminal t(Terminal::kSessionHistory, columns, rows);
        for (int i = 0; i < kCoreRepeats; ++i)
            for (size_t at = 0; at < text.size(); at += 4096)
                t.writeBytes(std::string_view(text).substr(at, 4096));
        benchmark::DoNotOptimize(t.cell(0, 0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()) * kCoreRepeats);
    state.SetLabel(std::string("ours ") + kKinds[state.range(0)]);
}

void libvterm(benchmark::State &state) {
    const std::string &text = textOf(int(state.range(0)));
    const int columns = int(state.range(1)), rows = int(state.range(2));
    const size_t bytes = 4u << 20; // libvterm takes the first 4 MiB of the same block
    for (auto _ : state) {
        VTerm *vt = vterm_new(rows, columns);
        vterm_set_utf8(vt, 1);
        VTermScreen *screen = vterm_obtain_screen(vt);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        // In pieces of a pty read, as a session would hand them over (one 4 MiB write
        // crashes libvterm 0.1.4).
        for (size_t at = 0; at < bytes; at += 4096)
            vterm_input_write(vt, text.data() + at, std::min<size_t>(4096, bytes - at));
        vterm_free(vt);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.SetLabel(std::string("libvterm ") + kKinds[state.range(0)]);
}

void scrollBackMemory(benchmark::State &state) {
    const std::string line(199, 'x');
    size_t memory = 0;
    for (auto _ : state) {
        Terminal t(Terminal::kSessionHistory, 200, 50);
        for (int i = 0; i < 1100; ++i)
            t.writeBytes(line + "\r\n");
        memory = t.memoryBytes();
    }
    state.counters["MiB"] = double(memory) / (1 << 20);
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int kind = 0; kind < 3; ++kind) {
        b->Args({kind, 80, 24});
        b->Args({kind, 200, 50});
    }
}

} // namespace

BENCHMARK(core)->Apply(sizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(libvterm)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(scrollBackMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
