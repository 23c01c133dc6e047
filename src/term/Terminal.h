#pragma once

// The terminal model of one session: it turns the remote side's output into a screen of cells
// and turns the user's keys, pastes and mouse events into bytes for the remote side.
//
// Output bytes → TermParser (state machine) → Terminal (the handler: cursor, modes, pen) →
// TermGrid (ring of lines: primary screen with scroll-back, alternate screen without). The view
// reads rows, paints the damaged ones and resets their damage; it moves pixels for whole-screen
// scrolls (takeScrolled). Nothing here draws or links a widget library; the model is not
// thread-safe, so a caller that parses on another thread holds a lock while the view copies.

#include "TermCell.h"
#include "TermGrid.h"
#include "TermKeyEncoder.h"
#include "TermMouseEncoder.h"
#include "TermParser.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantle {

enum class TermCursorShape : uint8_t { Block, Underline, Bar };

// A position in the active buffer: line 0 is the oldest scroll-back line.
struct TermPoint {
    int column = 0;
    int line = 0;
    friend bool operator==(const TermPoint &, const TermPoint &) = default;
    friend auto operator<=>(const TermPoint &a, const TermPoint &b) {
        return a.line != b.line ? a.line <=> b.line : a.column <=> b.column;
    }
};

// A position that stays on its text while the text scrolls up into the scroll-back.
struct TermAnchor {
    int64_t absoluteLine = 0;
    int column = 0;
    bool alternate = false;
    friend bool operator==(const TermAnchor &, const TermAnchor &) = default;
};

class Terminal final : private TermParserHandler {
public:
    static constexpr int kSessionHistory = 1000;
    static constexpr int kMaxColumns = 2000;
    static constexpr int kMaxRows = 1000;

    explicit Terminal(int historyLines = kSessionHistory, int columns = 80, int rows = 24);
    ~Terminal() override;
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // --- Output of the remote side
    void write(const QString &text);
    void writeBytes(std::string_view utf8);

    // --- Hooks
    using OutputHook = std::function<void(const QString &text)>;
    using ResizeHook = std::function<void(int columns, int rows, int pixelWidth, int pixelHeight)>;
    void setOutputHook(OutputHook hook) { m_outputHook = std::move(hook); }
    void setResizeHook(ResizeHook hook) { m_resizeHook = std::move(hook); }
    void setTitleHook(std::function<void(const QString &)> hook) { m_titleHook = std::move(hook); }
    void setBellHook(std::function<void()> hook) { m_bellHook = std::move(hook); }
    // Called once at the end of every write that changed something.
    void setChangedHook(std::function<void()> hook) { m_changedHook = std::move(hook); }
    // How many bytes given to the output hook have not yet gone out to the remote side. The
    // answers the terminal gives by itself (device attributes, cursor position, status, size,
    // focus) are dropped while this is above kAnswerBacklogLimit: a remote side that asks
    // without end and never takes our bytes cannot make its answers pile up. What the user
    // types or pastes always goes to the output hook. Without the hook nothing is dropped.
    static constexpr qint64 kAnswerBacklogLimit = 64 * 1024;
    void setOutputBacklogHook(std::function<qint64()> hook) {
        m_outputBacklogHook = std::move(hook);
    }

    // --- Size
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    void resize(int columns, int rows, int pixelWidth = 0, int pixelHeight = 0);

    // --- Input of the user (all of it ends in the output hook)
    void textInput(const QString &text);
    // Wrapped in bracketed-paste markers when the remote program turned that mode on. Turning
    // "\r\n" into "\n" is the caller's choice. In that mode the text loses every escape
    // character, so that nothing in it can end the paste early.
    void paste(const QString &text);
    bool keyInput(const TermKeyEvent &event);
    bool mouseInput(const TermMouseEvent &event);
    void focusInput(bool focused);

    // --- Modes
    bool isAlternateScreen() const { return m_grid == m_alternate.get(); }
    bool bracketedPasteMode() const { return m_bracketedPaste; }
    TermKeyModes keyModes() const { return {m_cursorKeysApp, m_keypadApp, m_newLineMode}; }
    TermMouseModes mouseModes() const { return {m_mouseTracking, m_mouseSgr}; }
    bool cursorVisible() const { return m_cursorVisible; }
    TermCursorShape cursorShape() const { return m_cursorShape; }
    bool cursorBlinking() const { return m_cursorBlink; }
    bool reverseVideo() const { return m_reverseVideo; }
    bool insertMode() const { return m_insert; }
    bool autoWrapMode() const { return m_autowrap; }
    bool originMode() const { return m_origin; }
    // The scroll region: its first and last screen row.
    int scrollTop() const { return m_top; }
    int scrollBottom() const { return m_bottom; }
    const QString &title() const { return m_title; }

    // --- Buffer of the active screen
    void clear(); // screen and scroll-back emptied; the cursor stays where it is
    void setCursor(int column, int row);
    int cursorColumn() const { return m_x; }
    int cursorRow() const { return m_y; }
    // The cursor stands on the last column after writing it: the next character wraps if
    // auto-wrap is on by then, and overwrites the last column if not.
    bool wrapPending() const { return m_pendingWrap; }
    int lineCount() const { return m_grid->lineCount(); }
    int historySize() const { return m_grid->historySize(); }
    // The buffer line at the top of the screen.
    int screenTop() const { return m_grid->historySize(); }
    const TermLine &line(int index) const { return m_grid->line(index); }
    const TermLine &screenRow(int row) const { return m_grid->line(screenTop() + row); }
    QString lineText(int index) const;
    // The text of the line and, for each character of it, its cell column.
    QString lineText(int index, std::vector<int> *columnOf) const;
    TermCell cell(int column, int line) const;
    void setCell(int column, int line, const TermCell &cell);
    void setCellColors(int column, int line, uint32_t foreground, uint32_t background);
    // Colours every match of the pattern in every line (scroll-back included); returns the
    // number of matches, or -1 when the pattern is not a valid regular expression.
    int changeTextColorExp(const QString &pattern, uint32_t color, uint32_t background);
    QString rangeText(TermPoint begin, TermPoint end) const; // both ends included
    // The text a cell shows (a base character with its combining marks, or nothing).
    QString cellText(const TermCell &cell) const;

    TermAnchor anchor(int column, int line) const;
    std::optional<TermPoint> resolve(const TermAnchor &anchor) const;

    // --- Damage, for the view
    bool isRowDamaged(int row) const { return screenRow(row).damaged; }
    void resetDamage();
    void resetLineDamage(int index) { m_grid->line(index).damaged = false; }
    // Lines dropped off the top of the scroll-back so far: absolute line numbers are this plus
    // the buffer index.
    int64_t droppedLines() const { return m_grid->droppedLines(); }
    int takeScrolled() { return m_grid->takeScrolled(); }

    static uint32_t paletteColor(int index);
    // Display width of a code point: 0 combining, 1, 2 (wide), -1 not printable.
    static int charWidth(char32_t cp);
    size_t memoryBytes() const;

private:
    // TermParserHandler
    void printAscii(const char *text, size_t length) override;
    void print(const char32_t *codePoints, size_t length) override;
    void execute(uint8_t control) override;
    void escDispatch(const TermSequence &seq) override;
    void csiDispatch(const TermSequence &seq) override;
    void oscDispatch(std::string_view data) override;

    void notifyChanged();
    void putChar(char32_t cp);
    void combine(char32_t mark);
    void repeatLast(int count);
    void takePendingWrap();
    void wrapLine();
    void index();
    void reverseIndex();
    void carriageReturn();
    void tabForward(int n);
    void tabBackward(int n);
    void moveTo(int x, int y);          // absolute, clamped, pending wrap cleared
    void moveToOrigin(int x, int y);    // through origin mode
    void eraseInLine(int from, int to); // columns, inclusive range
    void eraseRows(int from, int to);
    void insertCells(int n);
    void deleteCells(int n);
    void clearWideAt(TermLine &line, int from, int to);
    void setMode(const TermSequence &seq, bool on);
    void selectGraphicRendition(const TermSequence &seq);
    void switchScreen(bool alternate, bool clearAlternate);
    void saveCursor();
    void restoreCursor();
    void fullReset();
    void softReset();
    void resetTabs();
    void reply(const std::string &text);
    TermCell blank() const { return TermCell{0, 0, 0, m_pen.bg}; }
    uint32_t intern(const std::u32string &cluster);

    TermParser m_parser;
    int m_columns;
    int m_rows;
    std::unique_ptr<TermGrid> m_primary;
    std::unique_ptr<TermGrid> m_alternate;
    TermGrid *m_grid;

    int m_x = 0;
    int m_y = 0;
    bool m_pendingWrap = false;
    TermCell m_pen{0, 0, 0, 0};
    uint8_t m_charsets[4] = {0, 0, 0, 0}; // 0 ASCII, 1 DEC special graphics, 2 UK
    uint8_t m_gl = 0;
    char32_t m_lastPrinted = 0;

    struct SavedCursor {
        int x = 0;
        int y = 0;
        TermCell pen{0, 0, 0, 0};
        bool origin = false;
        bool pendingWrap = false;
        uint8_t charsets[4] = {0, 0, 0, 0};
        uint8_t gl = 0;
    };
    SavedCursor m_saved[2]; // primary, alternate

    int m_top = 0;
    int m_bottom = 0;
    std::vector<bool> m_tabs;

    bool m_insert = false;
    bool m_autowrap = true;
    bool m_origin = false;
    bool m_cursorKeysApp = false;
    bool m_keypadApp = false;
    bool m_newLineMode = false;
    bool m_bracketedPaste = false;
    bool m_cursorVisible = true;
    bool m_cursorBlink = true;
    bool m_reverseVideo = false;
    bool m_focusEvents = false;
    bool m_changed = false;
    TermCursorShape m_cursorShape = TermCursorShape::Block;
    TermMouseTracking m_mouseTracking = TermMouseTracking::Off;
    bool m_mouseSgr = false;
    QString m_title;

    std::vector<std::u32string> m_clusters;
    std::unordered_map<std::u32string, uint32_t> m_clusterIndex;

    OutputHook m_outputHook;
    std::function<qint64()> m_outputBacklogHook;
    ResizeHook m_resizeHook;
    std::function<void(const QString &)> m_titleHook;
    std::function<void()> m_bellHook;
    std::function<void()> m_changedHook;
};

} // namespace vantle
