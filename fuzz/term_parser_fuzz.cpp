// Arbitrary output bytes into the terminal model, in chunks, with resizes in between; then the
// buffer operations the view and the session use. Any crash, sanitizer finding, broken
// invariant or unbounded growth is a bug.

#include "Terminal.h"
#include "TerminalController.h"

#include <cstdint>
#include <cstdlib>

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    Terminal t(64, 1 + data[0] % 130, 1 + data[1] % 50);
    size_t replied = 0;
    t.setOutputHook([&](const QString &text) { replied += size_t(text.size()); });
    const size_t chunk = 1 + data[2];
    const uint8_t resizeSeed = data[3];
    size_t round = 0;
    for (size_t at = 4; at < size; at += chunk, ++round) {
        t.writeBytes(std::string_view(reinterpret_cast<const char *>(data + at),
                                      std::min(chunk, size - at)));
        if (round % 8 == 7)
            t.resize(1 + (resizeSeed + int(round)) % 140, 1 + (resizeSeed * 3 + int(round)) % 60);
        if (t.cursorColumn() < 0 || t.cursorColumn() >= t.columns() || t.cursorRow() < 0 ||
            t.cursorRow() >= t.rows())
            std::abort();
    }
    for (int r = 0; r < t.rows(); ++r)
        if (int(t.screenRow(r).cells.size()) != t.columns())
            std::abort();
    if (t.lineCount() > 64 + t.rows() || replied > 64 * size + 64)
        std::abort();
    TerminalController controller(&t);
    controller.selectWord({int(size % 200), int(size % size_t(t.lineCount()))});
    controller.selectLine(t.lineCount() - 1);
    (void)controller.selectedText();
    (void)t.rangeText({0, 0}, {t.columns() - 1, t.lineCount() - 1});
    t.changeTextColorExp(QStringLiteral("[a-z]+\\d"), 0xFF00FF00, 0);
    t.resetDamage();
    return 0;
}
