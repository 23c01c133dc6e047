/*
 * Shows a Terminal's screen and scroll-back in a Qt widget, and turns keys, input-method text,
 * mouse and wheel events into terminal input. The terminal's change hook calls scheduleFrame,
 * whose single-shot timer paces renderFrame to the screen's refresh rate. renderFrame paints only
 * forced, damaged or newly exposed rows into an off-screen image, moving pixel rows for small
 * scrolls, and then asks for an update of the dirty area. paintEvent copies that image and draws
 * the selection, cursor and pre-edit text over it. m_offset, the count of lines scrolled back, is
 * shared by rendering, the scroll bar, hit-testing and the cursor position. After an idle delay
 * the image and crowded fonts are released, and the next frame repaints every row.
 */
#include "TermView.h"

#include "TerminalController.h"
#include "util/HeapTrim.h"

#include <QApplication>
#include <QClipboard>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QWheelEvent>
#include <cmath>
#include <cstring>

namespace vantle {

namespace {

// Lines moved per wheel notch of 120 angle units; wheelEvent multiplies the notch count by this.
constexpr int kWheelLines = 3;
// Pixel width of the scroll bar, used both in its style sheet and in the geometry layoutTerminal
// gives it along the right edge.
constexpr int kScrollBarWidth = 8;
// Fonts that rare characters opened are let go at most this often: a screen that keeps showing
// such characters opens them again on each paint after a release.
constexpr int kFontReleaseIntervalMs = 60000;

// The alpha is read from the top byte, so a value of 0 is fully transparent; paintRow treats a
// background of 0 as no fill.
QColor colorOf(uint32_t argb) {
    return QColor::fromRgba(argb);
}

// When the keypad flag is set, keypad-specific codes are tried first; other keys fall through to
// the general switch, so a keypad arrow still gives Up or Down.
std::optional<TermKey> termKeyOf(int key, bool keypad) {
    if (keypad) {
        switch (key) {
        case Qt::Key_0: return TermKey::Keypad0;
        case Qt::Key_1: return TermKey::Keypad1;
        case Qt::Key_2: return TermKey::Keypad2;
        case Qt::Key_3: return TermKey::Keypad3;
        case Qt::Key_4: return TermKey::Keypad4;
        case Qt::Key_5: return TermKey::Keypad5;
        case Qt::Key_6: return TermKey::Keypad6;
        case Qt::Key_7: return TermKey::Keypad7;
        case Qt::Key_8: return TermKey::Keypad8;
        case Qt::Key_9: return TermKey::Keypad9;
        case Qt::Key_Period: return TermKey::KeypadDecimal;
        case Qt::Key_Slash: return TermKey::KeypadDivide;
        case Qt::Key_Asterisk: return TermKey::KeypadMultiply;
        case Qt::Key_Minus: return TermKey::KeypadSubtract;
        case Qt::Key_Plus: return TermKey::KeypadAdd;
        case Qt::Key_Enter: return TermKey::KeypadEnter;
        case Qt::Key_Equal: return TermKey::KeypadEqual;
        default: break;
        }
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return TermKey::Enter;
    case Qt::Key_Backspace: return TermKey::Backspace;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return TermKey::Tab;
    case Qt::Key_Escape: return TermKey::Escape;
    case Qt::Key_Up: return TermKey::Up;
    case Qt::Key_Down: return TermKey::Down;
    case Qt::Key_Left: return TermKey::Left;
    case Qt::Key_Right: return TermKey::Right;
    case Qt::Key_Home: return TermKey::Home;
    case Qt::Key_End: return TermKey::End;
    case Qt::Key_Insert: return TermKey::Insert;
    case Qt::Key_Delete: return TermKey::Delete;
    case Qt::Key_PageUp: return TermKey::PageUp;
    case Qt::Key_PageDown: return TermKey::PageDown;
    default: break;
    }
    // F keys are found by offset, so F5 gives F1 + 4; this needs TermKey's F1 to F12 to be
    // consecutive, as Qt's are.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return TermKey(int(TermKey::F1) + (key - Qt::Key_F1));
    // An empty result makes keyPressEvent try the character paths instead.
    return std::nullopt;
}

// Arms of a box-drawing character: left, right, up, down; 0 none, 1 light, 2 heavy, 3 double.
struct BoxArms {
    // One table entry: a code point and the weight of each of its four arms, read by
    // drawBoxCharacter.
    char32_t cp;
    uint8_t left, right, up, down;
};

// Only the code points listed here are drawn as line shapes; any other code point in the box range
// makes drawBoxCharacter return false.
constexpr BoxArms kBoxArms[] = {
    {0x2500, 1, 1, 0, 0}, {0x2501, 2, 2, 0, 0}, {0x2502, 0, 0, 1, 1}, {0x2503, 0, 0, 2, 2},
    {0x250c, 0, 1, 0, 1}, {0x250f, 0, 2, 0, 2}, {0x2510, 1, 0, 0, 1}, {0x2513, 2, 0, 0, 2},
    {0x2514, 0, 1, 1, 0}, {0x2517, 0, 2, 2, 0}, {0x2518, 1, 0, 1, 0}, {0x251b, 2, 0, 2, 0},
    {0x251c, 0, 1, 1, 1}, {0x2523, 0, 2, 2, 2}, {0x2524, 1, 0, 1, 1}, {0x252b, 2, 0, 2, 2},
    {0x252c, 1, 1, 0, 1}, {0x2533, 2, 2, 0, 2}, {0x2534, 1, 1, 1, 0}, {0x253b, 2, 2, 2, 0},
    {0x253c, 1, 1, 1, 1}, {0x254b, 2, 2, 2, 2}, {0x2550, 3, 3, 0, 0}, {0x2551, 0, 0, 3, 3},
    {0x2554, 0, 3, 0, 3}, {0x2557, 3, 0, 0, 3}, {0x255a, 0, 3, 3, 0}, {0x255d, 3, 0, 3, 0},
    {0x2560, 0, 3, 3, 3}, {0x2563, 3, 0, 3, 3}, {0x2566, 3, 3, 0, 3}, {0x2569, 3, 3, 3, 0},
    {0x256c, 3, 3, 3, 3}, {0x256d, 0, 1, 0, 1}, {0x256e, 1, 0, 0, 1}, {0x256f, 1, 0, 1, 0},
    {0x2570, 0, 1, 1, 0}, {0x2574, 1, 0, 0, 0}, {0x2575, 0, 0, 1, 0}, {0x2576, 0, 1, 0, 0},
    {0x2577, 0, 0, 0, 1},
};

// A linear search over the small table; it returns null for code points not listed, and the caller
// then draws the character from a font.
const BoxArms *boxArms(char32_t cp) {
    for (const BoxArms &a : kBoxArms) {
        if (a.cp == cp)
            return &a;
    }
    return nullptr;
}

} // namespace

// Sets up input, cursor and timers, sizes frames to the screen rate, builds the scroll bar, and
// then attaches the terminal through setTerminal so that the hook and placeholder logic stay in
// one place.
TermView::TermView(Terminal *terminal, TerminalController *controller, QWidget *parent)
    : QWidget(parent)
    , m_terminal(terminal)
    , m_controller(controller) {
    // Required for inputMethodEvent and inputMethodQuery to be called.
    setAttribute(Qt::WA_InputMethodEnabled);
    // Rows are cleared to transparent and cells without a background stay unpainted, so the view
    // is not marked opaque and fills no background; whatever lies behind it shows through those
    // areas.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(true);

    m_theme = TermTheme::standard(true, QColor(0x1e, 0x1e, 0x1e));
    TermTextStyle style;
    style.fallbackFamilies = TermTextStyle::standardFallbacks();
    m_fonts.setStyle(style);

    // Single-shot, so that one start gives one frame; the precise timer keeps short intervals such
    // as 6 ms from being rounded.
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { renderFrame(); });
    // An idle view lets its frame go: the window keeps the pixels on screen, and the next frame
    // draws every row again. A screen's worth of pixels is the largest part of a quiet tab.
    m_releaseTimer.setSingleShot(true);
    // Fires once no frame has been rendered for m_releaseDelay, because renderFrame restarts it
    // after every frame.
    connect(&m_releaseTimer, &QTimer::timeout, this, [this] {
        // Nothing is freed while a frame is pending, since that frame would rebuild the image at
        // once, or when the image is already gone.
        if (m_frameTimer.isActive() || m_image.isNull())
            return;
        m_image = QImage();
        m_fullRepaint = true;
        releaseFontsAfterFlood();
        trimHeapSoon();
    });
    // Runs a font release that releaseFontsAfterFlood had to put off until its interval ran out.
    m_fontReleaseTimer.setSingleShot(true);
    connect(&m_fontReleaseTimer, &QTimer::timeout, this, [this] {
        releaseFontsAfterFlood();
        trimHeapSoon();
    });
    // The interval is the whole milliseconds per refresh, with a floor of 2: 60 Hz gives 16 ms and
    // 144 Hz gives 6 ms. Rates outside 20–500 Hz keep the member's default.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const double rate = screen->refreshRate();
        if (rate >= 20 && rate <= 500)
            m_frameInterval = std::max(2, int(std::floor(1000.0 / rate)));
    }

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setCursor(Qt::ArrowCursor);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    // The track stays transparent and the arrow buttons get zero height, so only a thin grey
    // handle draws over the text's right edge.
    m_scrollBar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{background:transparent;width:%1px;margin:0;}"
        "QScrollBar::handle:vertical{background:rgba(128,128,128,110);border-radius:3px;"
        "min-height:24px;margin:0 1px;}"
        "QScrollBar::add-line,QScrollBar::sub-line{height:0;}"
        "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
                                   .arg(kScrollBarWidth));
    m_scrollBar->hide();
    // Acts only on moves made by the user; updateScrollBar sets the guard while it pushes values,
    // so its own changes do not feed back into m_offset.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_updatingScrollBar)
            return;
        // The value counts from the top of the history, so the offset is history minus value: with
        // 500 lines of history, a value of 480 means 20 lines scrolled back.
        m_offset = std::clamp(m_terminal->historySize() - value, 0, m_terminal->historySize());
        scheduleFrame();
    });

    // Cleared so that setTerminal treats the view as having no earlier terminal; setTerminal then
    // installs the hook, or the placeholder when terminal is null.
    m_terminal = nullptr;
    setTerminal(terminal, controller);
}

// Clears the hook so that the terminal stops calling scheduleFrame on this view once it is gone.
TermView::~TermView() {
    m_terminal->setChangedHook(nullptr);
}

// Does nothing unless the font set reports itself crowded, and releases at most once per
// kFontReleaseIntervalMs.
void TermView::releaseFontsAfterFlood() {
    if (!m_fonts.crowded())
        return;
    // Inside the interval the release is put off: if the last release was 45,000 ms ago, the timer
    // is set for 15,001 ms. The first release, with the clock still invalid, happens at once.
    if (m_sinceFontRelease.isValid() && !m_sinceFontRelease.hasExpired(kFontReleaseIntervalMs)) {
        if (!m_fontReleaseTimer.isActive())
            m_fontReleaseTimer.start(
                int(kFontReleaseIntervalMs - m_sinceFontRelease.elapsed()) + 1);
        return;
    }
    m_fonts.release();
    // Qt keeps the engines of every font it has opened, the fallbacks it found for characters
    // none of ours has among them, with their glyph images, until its font cache is let go;
    // fonts in use are opened again from the same files on their next paint.
    QFont::cleanup();
    // The interval counts from this release.
    m_sinceFontRelease.start();
}

// Swaps the terminal shown. The old terminal's hook and the selection connection are dropped
// first, so only the new pair can schedule frames or repaints.
void TermView::setTerminal(Terminal *terminal, TerminalController *controller) {
    if (m_terminal && m_terminal != terminal)
        m_terminal->setChangedHook(nullptr);
    disconnect(m_selectionConnection);
    if (!terminal) {
        // A null terminal is replaced by a zero-argument placeholder, created once and reused, so
        // the rest of the view can use m_terminal without null checks; the controller is then
        // null.
        if (!m_placeholder)
            m_placeholder = std::make_unique<Terminal>(0);
        terminal = m_placeholder.get();
        controller = nullptr;
    }
    m_terminal = terminal;
    m_controller = controller;
    if (m_controller)
        m_selectionConnection = connect(m_controller, &TerminalController::selectionChanged,
                                        this, [this] { update(); });
    // Each change in the terminal only schedules a frame; the timer folds bursts of output into
    // one render.
    m_terminal->setChangedHook([this] { scheduleFrame(); });
    // The view opens at the bottom of the new terminal, with no pre-edit and no selection drag in
    // progress.
    m_offset = 0;
    m_shownTop = -1;
    m_preedit.clear();
    m_selecting = false;
    // Layout waits for the first resizeEvent, so that a terminal attached earlier keeps its own
    // size.
    if (m_sized)
        layoutTerminal();
    m_fullRepaint = true;
    scheduleFrame();
}

void TermView::setTheme(const TermTheme &theme) {
    m_theme = theme;
    m_fullRepaint = true;
    scheduleFrame();
}

void TermView::setTextStyle(const TermTextStyle &style) {
    m_fonts.setStyle(style);
    layoutTerminal();
}

void TermView::setPadding(const TermPadding &padding) {
    m_padding = padding;
    layoutTerminal();
}

void TermView::setBlockCursor(bool block) {
    m_blockCursor = block;
    update();
}

// Preferred size is 80 by 24 cells plus padding; it follows the cell size, which is why
// layoutTerminal calls updateGeometry.
QSize TermView::sizeHint() const {
    return {m_padding.left + m_padding.right + 80 * m_fonts.cellWidth(),
            m_padding.top + m_padding.bottom + 24 * m_fonts.cellHeight()};
}

// The grid's pixel rectangle in widget coordinates; the image is drawn at its top-left corner, and
// any remainder of the widget is left as padding.
QRect TermView::textArea() const {
    return {m_padding.left, m_padding.top, m_terminal->columns() * m_fonts.cellWidth(),
            m_terminal->rows() * m_fonts.cellHeight()};
}

// Absolute index, in the terminal's line numbering, of the first visible row; an offset larger
// than the history is treated as the whole history.
int TermView::topLine() const {
    return m_terminal->historySize() - std::min(m_offset, m_terminal->historySize());
}

// ---------------------------------------------------------------------------------------------
// Layout and frames

void TermView::layoutTerminal() {
    if (!m_sized)
        return; // until the view has its size, the terminal keeps its own
    const int cw = m_fonts.cellWidth();
    const int ch = m_fonts.cellHeight();
    // Whole cells that fit inside the padding, at least 2 columns and 1 row: a width of 740 with
    // 10 px padding on each side and 9 px cells gives 80 columns.
    const int columns = std::max(2, (width() - m_padding.left - m_padding.right) / cw);
    const int rows = std::max(1, (height() - m_padding.top - m_padding.bottom) / ch);
    // The terminal is resized only when the grid actually changes, and it is also given the grid's
    // pixel size.
    if (columns != m_terminal->columns() || rows != m_terminal->rows())
        m_terminal->resize(columns, rows, columns * cw, rows * ch);
    // The bar runs the padded height along the right edge of the widget.
    m_scrollBar->setGeometry(width() - kScrollBarWidth, m_padding.top, kScrollBarWidth,
                             std::max(0, height() - m_padding.top - m_padding.bottom));
    m_fullRepaint = true;
    scheduleFrame();
    // Cell size may have changed, and sizeHint with it.
    updateGeometry();
}

// The first resize marks the view as sized; from then on, every change of size or style re-fits
// the grid.
void TermView::resizeEvent(QResizeEvent *) {
    m_sized = true;
    layoutTerminal();
}

// With autofocus set, the view takes keyboard focus each time it is shown.
void TermView::showEvent(QShowEvent *) {
    if (m_autofocus)
        setFocus(Qt::OtherFocusReason);
}

// Starts the frame timer unless it is already running, so any number of calls before it fires give
// one frame.
void TermView::scheduleFrame() {
    if (m_frameTimer.isActive())
        return;
    // With no frame yet, since equals the interval and the wait is 0. With a 16 ms interval and
    // the last frame 5 ms ago, the timer waits 11 ms.
    const qint64 since = m_frameClock.isValid() ? m_frameClock.elapsed() : m_frameInterval;
    m_frameTimer.start(int(std::max<qint64>(0, m_frameInterval - since)));
}

// Renders at once, skipping the wait, when a frame is pending or every row needs painting;
// otherwise the image is already current.
void TermView::flushFrame() {
    if (m_frameTimer.isActive() || m_fullRepaint) {
        m_frameTimer.stop();
        renderFrame();
    }
}

// Brings the image up to date with the terminal. It applies new scroll-back lines to the offset,
// works out which rows must be painted, paints them, and then asks for an update of only the
// changed area unless requestUpdate is false.
void TermView::renderFrame(bool requestUpdate) {
    m_frameClock.restart();
    ++m_frames;
    const int cw = m_fonts.cellWidth();
    const int ch = m_fonts.cellHeight();
    const int rows = m_terminal->rows();
    const int columns = m_terminal->columns();
    const double dpr = devicePixelRatioF();
    // Image size in device pixels, for example 80 columns of 9 px at a ratio of 1.5 gives 1080 px.
    // A change of grid, cell size or ratio reallocates the image and forces every row to be
    // painted.
    const QSize pixels(int(std::ceil(columns * cw * dpr)), int(std::ceil(rows * ch * dpr)));
    if (m_image.size() != pixels) {
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(dpr);
        m_fullRepaint = true;
    }

    const bool alternate = m_terminal->isAlternateScreen();
    const int history = m_terminal->historySize();
    // The count is taken on every frame, but it is added to the offset only while the user reads
    // the scroll-back on the main screen.
    const int scrolled = m_terminal->takeScrolled();
    if (m_offset > 0 && !alternate)
        m_offset += scrolled; // a reader of the scroll-back keeps their place
    m_offset = std::clamp(m_offset, 0, history);
    const int top = history - m_offset;
    // Adding the lines dropped from the front of the history gives a position that does not move
    // when old lines are dropped, so it can be compared across frames.
    const int64_t shownTop = m_terminal->droppedLines() + top;

    // One flag per screen row; a pending full repaint sets them all, as does a switch between the
    // main and alternate screens.
    std::vector<char> paint(size_t(rows), m_fullRepaint ? 1 : 0);
    if (alternate != m_shownAlternate)
        std::fill(paint.begin(), paint.end(), 1);
    // Copying rows needs every text row to start on a whole device-pixel row. At a fractional
    // ratio such as 1.25, any shift repaints every row instead.
    const bool wholeRowPixels = std::abs(dpr - std::round(dpr)) < 1e-6;
    bool shifted = false;
    if (!m_fullRepaint && alternate == m_shownAlternate && shownTop != m_shownTop) {
        const int64_t shift = shownTop - m_shownTop; // positive: content moves up
        // A shift smaller than a screen moves the kept pixel rows with memmove and marks only the
        // uncovered rows. With 24 rows and a shift of 3, rows 3–23 move to 0–20 and rows 21–23 are
        // painted.
        if (shift > -rows && shift < rows && wholeRowPixels) {
            // Bytes in one text row of the image: bytesPerLine times the row's height in device
            // pixels, for example 34 scan lines for a 17 px cell at ratio 2.
            const int rowBytes = int(m_image.bytesPerLine() * int(std::lround(ch * dpr)));
            uchar *bits = m_image.bits();
            const int keep = rows - int(std::abs(shift));
            if (shift > 0) {
                std::memmove(bits, bits + rowBytes * shift, size_t(rowBytes) * size_t(keep));
                for (int r = keep; r < rows; ++r)
                    paint[size_t(r)] = 1;
            } else {
                std::memmove(bits + rowBytes * -shift, bits, size_t(rowBytes) * size_t(keep));
                for (int r = 0; r < -shift; ++r)
                    paint[size_t(r)] = 1;
            }
        } else {
            // A jump of a screen or more, or a fractional ratio, leaves nothing worth copying.
            std::fill(paint.begin(), paint.end(), 1);
        }
        shifted = true;
    }

    QPainter painter(&m_image);
    int painted = 0;
    QRegion dirty;
    for (int r = 0; r < rows; ++r) {
        const int index = top + r;
        const TermLine &line = m_terminal->line(index);
        // Rows that are neither marked nor damaged in the terminal keep their pixels from the last
        // frame.
        if (!paint[size_t(r)] && !line.damaged)
            continue;
        paintRow(painter, r, line);
        m_terminal->resetLineDamage(index);
        dirty += QRect(m_padding.left, m_padding.top + r * ch, columns * cw, ch);
        ++painted;
    }
    painter.end();
    // Each frame pushes back the idle release, so the image is dropped only after m_releaseDelay
    // without a frame.
    m_releaseTimer.start(m_releaseDelay);
    m_rowsPainted = painted;
    m_fullRepaint = false;
    m_shownTop = shownTop;
    m_shownAlternate = alternate;
    updateScrollBar();

    const QRect cursor = cursorRect();
    // paintEvent passes false: the paint under way already draws the fresh image, so no update is
    // requested from inside it.
    if (!requestUpdate) {
    } else if (shifted || painted == rows) {
        update();
    } else {
        // The cursor is drawn in paintEvent, not in the image, so a moved cursor needs both its
        // old and new rectangles, grown by a pixel, repainted. With nothing dirty, only the cursor
        // area is updated.
        if (cursor != m_shownCursor) {
            dirty += m_shownCursor.adjusted(-1, -1, 1, 1);
            dirty += cursor.adjusted(-1, -1, 1, 1);
        }
        if (!dirty.isEmpty())
            update(dirty);
        else
            update(cursor.adjusted(-1, -1, 1, 1));
    }
    m_shownCursor = cursor;
    emit frameRendered();
}

// Mirrors the offset in the bar: the range is 0 to the history size, the value is the history
// minus the offset, one page is one screen, and the bar is hidden when there is no history.
void TermView::updateScrollBar() {
    const int history = m_terminal->historySize();
    // Suppresses the valueChanged handler while these setters run.
    m_updatingScrollBar = true;
    m_scrollBar->setRange(0, history);
    m_scrollBar->setPageStep(m_terminal->rows());
    m_scrollBar->setSingleStep(1);
    m_scrollBar->setValue(history - m_offset);
    m_updatingScrollBar = false;
    m_scrollBar->setVisible(history > 0);
}

// A positive delta moves back into the history. The result is clamped to 0 through the history
// size, and no frame is scheduled if it does not change.
void TermView::scrollLines(int delta) {
    const int next = std::clamp(m_offset + delta, 0, m_terminal->historySize());
    if (next == m_offset)
        return;
    m_offset = next;
    scheduleFrame();
}

// A delta of minus the offset brings the offset to 0.
void TermView::scrollToBottom() {
    scrollLines(-m_offset);
}

// ---------------------------------------------------------------------------------------------
// Painting

void TermView::paintRow(QPainter &painter, int row, const TermLine &line) {
    // Redraws one screen row of the image in three passes, backgrounds then glyphs then
    // decorations, so that text sits over fills and lines sit over text.
    const int cw = m_fonts.cellWidth();
    const int ch = m_fonts.cellHeight();
    const int columns = m_terminal->columns();
    const int y = row * ch;
    // Cells past the line's stored length or past the grid width are not drawn and stay
    // transparent.
    const int cellCount = std::min(columns, int(line.cells.size()));

    // Source mode writes transparent pixels outright; SourceOver with a transparent fill would
    // leave the old row in place.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, y, columns * cw, ch), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const uint32_t defaultFg = m_theme.foreground.rgba();
    // The page background made opaque; it becomes the text colour of an inverted cell that has no
    // background of its own.
    const uint32_t pageBg = m_theme.background.rgba() | 0xFF000000u;
    const bool reverse = m_terminal->reverseVideo();
    // A foreground of 0 means the theme's foreground; a background of 0 means none, and the row
    // stays transparent there.
    auto colors = [&](const TermCell &c, uint32_t *fg, uint32_t *bg) {
        *fg = c.fg ? c.fg : defaultFg;
        *bg = c.bg;
        // Swaps when exactly one of the cell's Inverse flag and the screen's reverse video is set,
        // so the two together cancel. The new background is the foreground made opaque.
        if (bool(c.attrs & TermAttr::Inverse) != reverse) {
            const uint32_t newBg = *fg | 0xFF000000u;
            *fg = *bg ? *bg : pageBg;
            *bg = newBg;
        }
        // Dim keeps the RGB and scales the alpha by 3/5, so 255 becomes 153.
        if (c.attrs & TermAttr::Dim)
            *fg = (*fg & 0x00FFFFFFu) | ((((*fg >> 24) * 3) / 5) << 24);
    };

    // Backgrounds, in runs of equal colour.
    for (int x = 0; x < cellCount;) {
        // A run grows while neighbouring cells give the same background: cells red, red, none,
        // none make two runs and a single fill two cells wide.
        uint32_t fg, bg;
        colors(line.cells[size_t(x)], &fg, &bg);
        int end = x + 1;
        while (end < cellCount) {
            uint32_t f2, b2;
            colors(line.cells[size_t(end)], &f2, &b2);
            if (b2 != bg)
                break;
            ++end;
        }
        if (bg)
            painter.fillRect(QRect(x * cw, y, (end - x) * cw, ch), colorOf(bg));
        x = end;
    }

    // Glyphs, in runs of one font, face and colour.
    QVector<quint32> indexes;
    QVector<QPointF> positions;
    int runFont = -1;
    int runFace = 0;
    uint32_t runFg = 0;
    // Draws the batched glyphs as one QGlyphRun at the row's top, with x positions per glyph and y
    // at the baseline, and then empties the batch.
    auto flush = [&] {
        if (indexes.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(m_fonts.rawFont(TermFonts::Face(runFace), runFont));
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter.setPen(colorOf(runFg));
        painter.drawGlyphRun(QPointF(0, y), run);
        indexes.clear();
        positions.clear();
    };
    const int baseline = m_fonts.baseline();
    for (int x = 0; x < cellCount; ++x) {
        const TermCell &c = line.cells[size_t(x)];
        // Empty and space cells need no glyph, the right half of a wide character is covered by
        // its head, and hidden text keeps only its background.
        if (c.ch == 0 || c.ch == ' ' || (c.attrs & (TermAttr::WideTail | TermAttr::Hidden)))
            continue;
        uint32_t fg, bg;
        colors(c, &fg, &bg);
        const int span = (c.attrs & TermAttr::Wide) ? 2 : 1;
        const QRect cellRect(x * cw, y, span * cw, ch);
        // Box-drawing, block and scan-line characters are tried as shapes first; those
        // drawBoxCharacter has no shape for go on to the fonts.
        if (((c.ch >= 0x2500 && c.ch <= 0x259f) || (c.ch >= 0x23ba && c.ch <= 0x23bd)) &&
            drawBoxCharacter(painter, c.ch, cellRect, colorOf(fg)))
            continue;
        const int face = ((c.attrs & TermAttr::Bold) ? TermFonts::Bold : 0) |
                         ((c.attrs & TermAttr::Italic) ? TermFonts::Italic : 0);
        const TermGlyph *g = nullptr;
        // Values from kTermClusterBase up get no glyph lookup, so g stays null and they take the
        // drawText path with cellText.
        if (c.ch < kTermClusterBase)
            g = &m_fonts.glyph(char32_t(c.ch), TermFonts::Face(face));
        // Text Qt must lay out itself is drawn one cell at a time. The pending run is flushed
        // first so drawing order holds, and the rectangle is widened by a cell and left unclipped
        // so that wider output is not cut off.
        if (!g || g->font < 0) {
            flush();
            painter.setPen(colorOf(fg));
            painter.setFont(m_fonts.font(TermFonts::Face(face)));
            painter.drawText(QRectF(cellRect).adjusted(0, 0, cw, 0),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                             m_terminal->cellText(c));
            continue;
        }
        // A glyph run holds one raw font, face and colour, so any change flushes the batch; a row
        // in one font and colour becomes a single draw call.
        if (g->font != runFont || face != runFace || fg != runFg) {
            flush();
            runFont = g->font;
            runFace = face;
            runFg = fg;
        }
        double gx = x * cw;
        // A narrow glyph in a wide cell is centred: with 9 px cells and an advance of 14, it moves
        // right by (18 − 14) / 2 = 2 px.
        if (span == 2 && g->advance < 2 * cw)
            gx += (2 * cw - g->advance) / 2;
        indexes.append(g->index);
        positions.append(QPointF(gx, baseline));
    }
    flush();

    // Underline and strike-through.
    for (int x = 0; x < cellCount; ++x) {
        const TermCell &c = line.cells[size_t(x)];
        // Underline and strike-through are 1 px lines in the cell's foreground, spanning two cells
        // for a wide character; wide tails are skipped because the head already covers them.
        if (!(c.attrs & (TermAttr::Underline | TermAttr::Strike)) ||
            (c.attrs & TermAttr::WideTail))
            continue;
        uint32_t fg, bg;
        colors(c, &fg, &bg);
        const int span = (c.attrs & TermAttr::Wide) ? 2 : 1;
        if (c.attrs & TermAttr::Underline)
            painter.fillRect(QRect(x * cw, y + m_fonts.underlinePosition(), span * cw, 1),
                             colorOf(fg));
        if (c.attrs & TermAttr::Strike)
            painter.fillRect(QRect(x * cw, y + ch / 2, span * cw, 1), colorOf(fg));
    }
}

// Lines and blocks are drawn as shapes so that they join across cells whatever the line height.
bool TermView::drawBoxCharacter(QPainter &painter, char32_t cp, const QRect &cell, QColor color) {
    // Fills rectangles within the cell's pixel box and returns true. It returns false for a code
    // point it has no shape for, so that the caller falls back to a font.
    const int w = cell.width();
    const int h = cell.height();
    const int x0 = cell.left();
    const int y0 = cell.top();
    if (cp >= 0x23ba && cp <= 0x23bd) { // scan lines 1, 3, 7 and 9 of the DEC graphics set
        static constexpr int kNinths[4] = {0, 2, 6, 8};
        // Stroke height scales with the cell width and is at least 1: a width of 9 gives 1 px and
        // a width of 12 gives 2 px.
        const int t = std::max(1, int(std::lround(w / 8.0)));
        // Positions are 0, 2, 6 and 8 eighths of the free height: with a height of 17 and a 1 px
        // stroke, the lines sit 0, 4, 12 and 16 px down.
        painter.fillRect(QRect(x0, y0 + (h - t) * kNinths[cp - 0x23ba] / 8, w, t), color);
        return true;
    }
    if (cp >= 0x2580) {
        QRect r;
        switch (cp) {
        case 0x2580: r = QRect(x0, y0, w, h / 2); break;
        case 0x2588: r = cell; break;
        case 0x258c: r = QRect(x0, y0, w / 2, h); break;
        case 0x2590: r = QRect(x0 + w / 2, y0, w - w / 2, h); break;
        case 0x2591:
        case 0x2592:
        case 0x2593:
            // The three shade characters fill the whole cell, with alpha scaled by 1/4, 2/4 and
            // 3/4 in code-point order.
            color.setAlphaF(color.alphaF() * (cp - 0x2590) / 4.0);
            r = cell;
            break;
        default:
            if (cp >= 0x2581 && cp <= 0x2587) { // lower eighths
                const int eighths = int(cp - 0x2580);
                // The code point minus 0x2580 gives the eighths filled from the bottom: 0x2584 in
                // a 16 px cell fills the bottom 8 px.
                const int hh = h * eighths / 8;
                r = QRect(x0, y0 + h - hh, w, hh);
            } else if (cp >= 0x2589 && cp <= 0x258f) { // left eighths
                // Width shrinks as the code point rises: 0x2589 fills 7/8 and 0x258f fills 1/8,
                // which is 7 px and 1 px in an 8 px cell.
                const int eighths = int(0x2590 - cp);
                r = QRect(x0, y0, w * eighths / 8, h);
            } else {
                // Other characters in the block range get no shape and come from the font.
                return false;
            }
        }
        painter.fillRect(r, color);
        return true;
    }
    // Line characters missing from kBoxArms are left to the font.
    const BoxArms *arms = boxArms(cp);
    if (!arms)
        return false;
    // A light stroke is about an eighth of the cell width and at least 1 px; a heavy stroke is
    // twice that. The gap equals the light stroke, because the max never raises it.
    const int light = std::max(1, int(std::lround(w / 8.0)));
    const int heavy = light * 2;
    const int gap = std::max(1, light);
    // cx and cy are the left and top edges of a centred light stroke; double lines and the ends of
    // arms are measured from them.
    const int cx = x0 + (w - light) / 2;
    const int cy = y0 + (h - light) / 2;
    auto horizontal = [&](int from, int to, int weight) {
        // Weight 3 draws two light strokes, one gap above and one gap below the centre stroke's
        // edge; weights 1 and 2 draw a single light or heavy stroke centred in the cell.
        if (weight == 3) {
            painter.fillRect(QRect(from, cy - gap, to - from, light), color);
            painter.fillRect(QRect(from, cy + gap, to - from, light), color);
        } else {
            const int t = weight == 2 ? heavy : light;
            painter.fillRect(QRect(from, y0 + (h - t) / 2, to - from, t), color);
        }
    };
    auto vertical = [&](int from, int to, int weight) {
        if (weight == 3) {
            painter.fillRect(QRect(cx - gap, from, light, to - from), color);
            painter.fillRect(QRect(cx + gap, from, light, to - from), color);
        } else {
            const int t = weight == 2 ? heavy : light;
            painter.fillRect(QRect(x0 + (w - t) / 2, from, t, to - from), color);
        }
    };
    const int reach = gap + light; // arms meet past the centre so that corners close
    // A lone arm runs past the centre so that it covers the crossing stroke, while two opposite
    // arms meet at cx. With a 9 px cell, light is 1 and cx is x0+4, so a lone left arm ends at
    // x0+6 and a lone right arm starts at x0+3.
    if (arms->left)
        horizontal(x0, cx + (arms->right ? 0 : reach), arms->left);
    if (arms->right)
        horizontal(cx - (arms->left ? 0 : gap), x0 + w, arms->right);
    if (arms->up)
        vertical(y0, cy + (arms->down ? 0 : reach), arms->up);
    if (arms->down)
        vertical(cy - (arms->up ? 0 : gap), y0 + h, arms->down);
    return true;
}

// The cursor's cell in widget coordinates. The scroll-back offset moves it down by the lines
// scrolled back, and paintEvent hides it once it falls below the text area.
QRect TermView::cursorRect() const {
    const int cw = m_fonts.cellWidth();
    const int ch = m_fonts.cellHeight();
    const int row = m_terminal->cursorRow() + m_offset;
    return {m_padding.left + m_terminal->cursorColumn() * cw, m_padding.top + row * ch, cw, ch};
}

// Copies the frame image and draws the selection, cursor and pre-edit text over it. These overlays
// are not part of the image, so they change without repainting any rows.
void TermView::paintEvent(QPaintEvent *) {
    // A released image or a pending full repaint is rendered here synchronously, and the timed
    // frame is cancelled, so that the paint does not copy a null or outdated image.
    if (m_image.isNull() || m_fullRepaint) {
        m_frameTimer.stop();
        renderFrame(false);
    }
    QPainter p(this);
    const QRect area = textArea();
    p.drawImage(area.topLeft(), m_image);

    const int cw = m_fonts.cellWidth();
    const int ch = m_fonts.cellHeight();
    const int rows = m_terminal->rows();
    const int top = topLine();

    // Selection.
    if (m_controller) {
        // The range is in absolute lines, the same numbering topLine uses, so lines outside the
        // visible rows are skipped; begin and end columns are both included.
        if (const auto range = m_controller->range()) {
            const auto [begin, end] = *range;
            for (int r = 0; r < rows; ++r) {
                const int line = top + r;
                if (line < begin.line || line > end.line)
                    continue;
                const int from = line == begin.line ? begin.column : 0;
                const int to = line == end.line ? end.column : m_terminal->columns() - 1;
                if (to < from)
                    continue;
                p.fillRect(QRect(area.left() + from * cw, area.top() + r * ch,
                                 (to - from + 1) * cw, ch),
                           m_theme.selection);
            }
        }
    }

    // Cursor and pre-edit text.
    const QRect cursor = cursorRect();
    // Hidden when the terminal hides it, or when the scroll-back offset has pushed it below the
    // text area.
    const bool cursorShown = m_terminal->cursorVisible() && cursor.top() < area.bottom();
    // While an input method is composing, its pre-edit replaces the cursor: an opaque box at least
    // one cell wide, underlined, with a 2 px caret at the composition point.
    if (!m_preedit.isEmpty() && cursorShown) {
        const QFont &font = m_fonts.font(TermFonts::Regular);
        const QFontMetrics metrics(font);
        const int width = std::max(cw, metrics.horizontalAdvance(m_preedit));
        const QRect box(cursor.topLeft(), QSize(width, ch));
        QColor bg = m_theme.background;
        bg.setAlpha(255);
        p.fillRect(box, bg);
        p.setFont(font);
        p.setPen(m_theme.foreground);
        p.drawText(box.adjusted(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_preedit);
        p.fillRect(QRect(box.left(), box.top() + m_fonts.underlinePosition(), width, 1),
                   m_theme.foreground);
        // The caret sits after the pre-edit's first m_preeditCursor characters, measured in the
        // regular font.
        const int caret = box.left() +
                          metrics.horizontalAdvance(m_preedit.left(m_preeditCursor));
        p.fillRect(QRect(caret, box.top(), 2, ch), m_theme.cursor);
    } else if (cursorShown) {
        // With m_blockCursor off, the cursor is a bar whatever shape the terminal asks for.
        const TermCursorShape shape =
            m_blockCursor ? m_terminal->cursorShape() : TermCursorShape::Bar;
        // The cell under the cursor is looked up by absolute line; a wide character widens the
        // cursor to two cells.
        const bool wide = m_terminal->cell(m_terminal->cursorColumn(),
                                           m_terminal->screenTop() + m_terminal->cursorRow())
                              .attrs &
                          TermAttr::Wide;
        const QRect c = wide ? cursor.adjusted(0, 0, cw, 0) : cursor;
        // Without focus, every shape is drawn as a hollow outline.
        if (!hasFocus()) {
            p.setPen(m_theme.cursor);
            p.setBrush(Qt::NoBrush);
            p.drawRect(c.adjusted(0, 0, -1, -1));
        } else if (shape == TermCursorShape::Block) {
            p.fillRect(c, m_theme.cursor);
        } else if (shape == TermCursorShape::Underline) {
            p.fillRect(QRect(c.left(), c.bottom() - 1, c.width(), 2), m_theme.cursor);
        } else {
            p.fillRect(QRect(c.left(), c.top(), 2, c.height()), m_theme.cursor);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Keyboard and input methods

uint8_t TermView::modifiersOf(Qt::KeyboardModifiers modifiers) const {
    // Only Shift, Alt and Ctrl are carried into the terminal's bitmask; the keypad and any other
    // Qt modifiers are dropped.
    uint8_t m = TermModifier::None;
    if (modifiers & Qt::ShiftModifier)
        m |= TermModifier::Shift;
    if (modifiers & Qt::AltModifier)
        m |= TermModifier::Alt;
    if (modifiers & Qt::ControlModifier)
        m |= TermModifier::Ctrl;
    return m;
}

// Empty text does nothing. Otherwise the input hook sees the text and the cursor rectangle in
// global coordinates, and the view jumps to the bottom before the text is sent.
void TermView::textToTerminal(const QString &text) {
    if (text.isEmpty())
        return;
    if (m_inputHook)
        m_inputHook(text, QRect(mapToGlobal(cursorRect().topLeft()), cursorRect().size()));
    scrollToBottom();
    m_terminal->textInput(text);
}

bool TermView::focusNextPrevChild(bool) {
    return false; // Tab and Shift+Tab belong to the terminal
}

// The key hook gets the key first, then the key map, and either one can consume it by returning
// true. Remaining keys are sent as named keys, then as Ctrl or Alt characters, then as plain text;
// only what none of these takes reaches QWidget.
void TermView::keyPressEvent(QKeyEvent *event) {
    if (m_keyHook && m_keyHook(event))
        return;
    if (m_keyMap && m_keyMap(event))
        return;
    const Qt::KeyboardModifiers qtMods = event->modifiers();
    uint8_t mods = modifiersOf(qtMods);
    // The keypad flag only selects keypad codes in termKeyOf and is not passed on as a modifier.
    const bool keypad = qtMods & Qt::KeypadModifier;
    const QString text = event->text();

    if (const auto key = termKeyOf(event->key(), keypad)) {
        TermKeyEvent e{*key, 0, mods};
        // Backtab maps to Tab, so Shift is added to keep it distinct from a plain Tab.
        if (event->key() == Qt::Key_Backtab)
            e.modifiers |= TermModifier::Shift;
        // A keypad key without its own meaning in the current mode sends its text.
        scrollToBottom();
        m_terminal->keyInput(e);
        return;
    }
    // Ctrl or Alt with a character: the encoder makes the control code or the escape prefix.
    if (mods & (TermModifier::Ctrl | TermModifier::Alt)) {
        char32_t cp = 0;
        const int k = event->key();
        // Letters come from the key code rather than the text, which Ctrl may turn into a control
        // character. Alt+Shift+A gives 'A', while Ctrl+A and Ctrl+Shift+A both give 'a'.
        if (k >= Qt::Key_A && k <= Qt::Key_Z)
            cp = char32_t((mods & TermModifier::Shift) && !(mods & TermModifier::Ctrl)
                              ? 'A' + (k - Qt::Key_A)
                              : 'a' + (k - Qt::Key_A));
        else if (!text.isEmpty() && text.at(0).unicode() >= 0x20)
            cp = text.toUcs4().value(0);
        else if (k >= 0x20 && k < 0x7f)
            cp = char32_t(k);
        if (cp) {
            TermKeyEvent e{TermKey::Character, cp, mods};
            scrollToBottom();
            m_terminal->keyInput(e);
            return;
        }
    }
    // Plain text has to start with a printable character; control characters and DEL that reach
    // this point go to QWidget.
    if (!text.isEmpty() && !text.at(0).isNull() && text.at(0).unicode() >= 0x20 &&
        text.at(0).unicode() != 0x7f) {
        textToTerminal(text);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Each event replaces the pre-edit and its cursor, which defaults to the end unless a Cursor
// attribute sets it, clamped to the pre-edit's length. Committed text goes to the terminal like
// typed text.
void TermView::inputMethodEvent(QInputMethodEvent *event) {
    const QString commit = event->commitString();
    m_preedit = event->preeditString();
    m_preeditCursor = m_preedit.size();
    for (const QInputMethodEvent::Attribute &a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor)
            m_preeditCursor = std::clamp(a.start, 0, int(m_preedit.size()));
    }
    if (!commit.isEmpty())
        textToTerminal(commit);
    event->accept();
    update();
}

// Tells the input method there is no surrounding text to edit, with both positions 0 and the text
// empty; only the cursor rectangle, which places its window, and the font carry information.
QVariant TermView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return cursorRect();
    case Qt::ImFont:
        return m_fonts.font(TermFonts::Regular);
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    case Qt::ImHints:
        return int(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhMultiLine);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// The repaint reaches one more cell to the right, so that a cursor on a wide character is redrawn
// as it switches between filled and outline.
void TermView::focusInEvent(QFocusEvent *) {
    m_terminal->focusInput(true);
    update(cursorRect().adjusted(-1, -1, m_fonts.cellWidth() + 1, 1));
}

void TermView::focusOutEvent(QFocusEvent *) {
    m_terminal->focusInput(false);
    update(cursorRect().adjusted(-1, -1, m_fonts.cellWidth() + 1, 1));
}

// ---------------------------------------------------------------------------------------------
// Mouse

TermPoint TermView::cellAt(const QPointF &position) const {
    // Points outside the grid clamp to the nearest cell: x = 5 with a left padding of 10 gives
    // floor(−0.55) = −1, clamped to column 0.
    const int cw = m_fonts.cellWidth();
    const int ch = m_fonts.cellHeight();
    const int column = std::clamp(int(std::floor((position.x() - m_padding.left) / cw)), 0,
                                  m_terminal->columns() - 1);
    const int row = std::clamp(int(std::floor((position.y() - m_padding.top) / ch)), 0,
                               m_terminal->rows() - 1);
    // The line is absolute, topLine plus the screen row, matching the controller's selection
    // numbering.
    return {column, topLine() + row};
}

// Returns false, leaving the event to local selection, when the program has turned mouse tracking
// off or Shift is held. Otherwise it sends the report and returns true.
bool TermView::sendMouse(QMouseEvent *event, int action) {
    const TermMouseModes modes = m_terminal->mouseModes();
    if (modes.tracking == TermMouseTracking::Off || (event->modifiers() & Qt::ShiftModifier))
        return false;
    TermMouseEvent e;
    switch (event->button()) {
    case Qt::LeftButton: e.button = TermMouseButton::Left; break;
    case Qt::MiddleButton: e.button = TermMouseButton::Middle; break;
    case Qt::RightButton: e.button = TermMouseButton::Right; break;
    default: e.button = TermMouseButton::None; break;
    }
    if (action == int(TermMouseAction::Move)) {
        const Qt::MouseButtons held = event->buttons();
        // Moves carry the held button, with left taking priority, because a move event has no
        // button of its own.
        e.button = (held & Qt::LeftButton)     ? TermMouseButton::Left
                   : (held & Qt::MiddleButton) ? TermMouseButton::Middle
                   : (held & Qt::RightButton)  ? TermMouseButton::Right
                                               : TermMouseButton::None;
        e.buttonHeld = held != Qt::NoButton;
    }
    e.action = TermMouseAction(action);
    const TermPoint cell = cellAt(event->position());
    e.column = cell.column;
    // The terminal gets the row counted from the top of the visible screen, not the absolute line.
    e.row = cell.line - topLine();
    e.modifiers = modifiersOf(event->modifiers()) & ~TermModifier::Shift;
    m_terminal->mouseInput(e);
    return true;
}

void TermView::mousePressEvent(QMouseEvent *event) {
    // With autofocus set, focus is taken on every press; otherwise only when the view lacks it.
    if (m_autofocus || !hasFocus())
        setFocus(Qt::MouseFocusReason);
    const TermPoint cell = cellAt(event->position());
    // A right press with a hook set goes to the hook, even when the program tracks the mouse.
    if (event->button() == Qt::RightButton && m_secondaryTapDownHook) {
        m_secondaryTapDownHook(event->position(), cell);
        return;
    }
    if (sendMouse(event, int(TermMouseAction::Press)))
        return;
    if (event->button() == Qt::MiddleButton) {
        // The primary selection, as every terminal on X11 pastes it.
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Only a clipboard that supports a selection mode gives text; elsewhere the middle button
        // pastes nothing.
        const QString text =
            clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : QString();
        if (!text.isEmpty()) {
            scrollToBottom();
            m_terminal->paste(text);
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A press counts as a repeat when it comes within the double-click interval and less than 6 px
    // (Manhattan) from the last press. The count stops at 3, so a fourth quick click still selects
    // a line.
    const bool again = m_lastClick.isValid() &&
                       m_lastClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                       (event->position() - m_pressPosition).manhattanLength() < 6;
    m_clickCount = again ? std::min(m_clickCount + 1, 3) : 1;
    m_lastClick.restart();
    m_pressPosition = event->position();
    m_pressCell = cell;
    m_selecting = true;
    m_dragged = false;
    if (!m_controller)
        return;
    // Without a controller, clicks are counted but nothing is selected.
    if (m_clickCount == 2)
        m_controller->selectWord(cell);
    else if (m_clickCount == 3)
        m_controller->selectLine(cell.line);
    else
        m_controller->clearSelection();
}

// Qt sends a double-click event in place of the second press.
void TermView::mouseDoubleClickEvent(QMouseEvent *event) {
    // Counted in mousePressEvent, so that a third click is seen as well.
    mousePressEvent(event);
}

void TermView::mouseMoveEvent(QMouseEvent *event) {
    if (sendMouse(event, int(TermMouseAction::Move)))
        return;
    if (!m_selecting || !(event->buttons() & Qt::LeftButton) || !m_controller)
        return;
    // A drag begins after half the platform's drag distance plus one: with a distance of 10, that
    // is 6 px of Manhattan movement.
    if (!m_dragged && (event->position() - m_pressPosition).manhattanLength() <
                          QApplication::startDragDistance() / 2 + 1)
        return;
    // Dragging past the top or bottom edge scrolls the scroll-back.
    if (event->position().y() < m_padding.top)
        scrollLines(1);
    else if (event->position().y() > height() - m_padding.bottom)
        scrollLines(-1);
    const TermPoint cell = cellAt(event->position());
    // Only a single click anchors a new selection at the press cell; after a double or triple
    // click, the word or line selection is extended instead.
    if (!m_dragged && m_clickCount == 1)
        m_controller->startSelection(m_pressCell);
    m_dragged = true;
    m_controller->extendSelection(cell);
}

void TermView::mouseReleaseEvent(QMouseEvent *event) {
    // Release ends a local selection, and a click that neither dragged nor repeated goes to the
    // tap-up hook.
    if (sendMouse(event, int(TermMouseAction::Release)))
        return;
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    m_selecting = false;
    // Drags and double or triple clicks have produced a selection to report.
    if (m_dragged || m_clickCount > 1) {
        finishSelection();
    } else if (m_tapUpHook) {
        m_tapUpHook(event->position(), cellAt(event->position()));
    }
}

// Hands the selected text to the hook; nothing is reported without a controller or a hook, or when
// the text is empty.
void TermView::finishSelection() {
    if (!m_controller || !m_selectionDoneHook)
        return;
    const QString text = m_controller->selectedText();
    if (!text.isEmpty())
        m_selectionDoneHook(text);
}

void TermView::wheelEvent(QWheelEvent *event) {
    // One notch is 120 units and moves kWheelLines lines, while smaller high-resolution deltas
    // move one line in their direction: 240 gives 6, 60 gives 1, and −30 gives −1.
    const int steps = event->angleDelta().y() / 120;
    const int lines = steps != 0 ? steps * kWheelLines : (event->angleDelta().y() > 0 ? 1 : -1);
    if (event->angleDelta().y() == 0)
        return;
    // On the alternate screen the view does not scroll. Each line becomes a wheel report when the
    // program tracks the mouse, or an Up or Down key when it does not.
    if (m_terminal->isAlternateScreen()) {
        const TermMouseModes modes = m_terminal->mouseModes();
        for (int i = 0; i < std::abs(lines); ++i) {
            if (modes.tracking != TermMouseTracking::Off) {
                TermMouseEvent e;
                e.button = lines > 0 ? TermMouseButton::WheelUp : TermMouseButton::WheelDown;
                e.action = TermMouseAction::Press;
                const TermPoint cell = cellAt(event->position());
                e.column = cell.column;
                e.row = cell.line - topLine();
                m_terminal->mouseInput(e);
            } else {
                // Programs on the alternate screen (pagers, editors) scroll with the arrows.
                m_terminal->keyInput(TermKeyEvent{lines > 0 ? TermKey::Up : TermKey::Down, 0, 0});
            }
        }
    } else {
        // Positive lines move back into the history; scrollLines clamps the offset and skips the
        // frame when nothing changes.
        scrollLines(lines);
    }
    event->accept();
}

} // namespace vantle
