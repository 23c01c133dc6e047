#pragma once

// Room ui/term: includes only the rooms below it (common, i18n, theme); none of them includes it.

// The view of one terminal: it draws a Terminal's screen and scroll-back and turns keys, input
// methods, the mouse and the wheel into the terminal's input.
//
// Output reaches the model at any rate; the model announces each change, and the view paints at
// most once per display frame. Painting goes to an image of the text area: rows whose lines are
// unchanged keep their pixels, a scroll moves pixels by whole rows, and only damaged or newly
// shown rows are drawn again, as runs of same-styled cells through a glyph cache. The cursor,
// the selection and the input method's pre-edit text are drawn over that image.

#include "TermFonts.h"
#include "TermStyle.h"
#include "Terminal.h"
#include "TerminalController.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QScrollBar;

namespace vantle {



class TermView : public QWidget {
    Q_OBJECT
public:
    TermView(Terminal *terminal, TerminalController *controller, QWidget *parent = nullptr);
    ~TermView() override;

    Terminal *terminal() const { return m_terminal; }
    // Shows another terminal (none: an empty one); it is laid out to the view's size.
    void setTerminal(Terminal *terminal, TerminalController *controller);
    TerminalController *controller() const { return m_controller; }

    void setTheme(const TermTheme &theme);
    const TermTheme &theme() const { return m_theme; }
    void setTextStyle(const TermTextStyle &style);
    const TermTextStyle &textStyle() const { return m_fonts.style(); }
    void setPadding(const TermPadding &padding);
    const TermPadding &padding() const { return m_padding; }
    void setBlockCursor(bool block);
    void setAutofocus(bool autofocus) { m_autofocus = autofocus; }

    // Hooks. A key hook or the key map returning true keeps the key from the terminal.
    using KeyHook = std::function<bool(QKeyEvent *event)>;
    using TapHook = std::function<void(const QPointF &position, TermPoint cell)>;
    using InputHook = std::function<void(const QString &text, const QRect &caretGlobal)>;
    using SelectionHook = std::function<void(const QString &text)>;
    void setKeyEventHook(KeyHook hook) { m_keyHook = std::move(hook); }
    void setKeyMap(KeyHook keyMap) { m_keyMap = std::move(keyMap); }
    void setTapUpHook(TapHook hook) { m_tapUpHook = std::move(hook); }
    void setSecondaryTapDownHook(TapHook hook) { m_secondaryTapDownHook = std::move(hook); }
    void setInputHook(InputHook hook) { m_inputHook = std::move(hook); }
    void setSelectionDoneHook(SelectionHook hook) { m_selectionDoneHook = std::move(hook); }

    QSize cellSize() const { return {m_fonts.cellWidth(), m_fonts.cellHeight()}; }
    // Lines the view shows above the bottom of the buffer (0: the screen is shown).
    int scrollOffset() const { return m_offset; }
    void scrollLines(int delta); // positive: towards older lines
    void scrollToBottom();
    // The buffer cell under a widget position (clamped to the text area).
    TermPoint cellAt(const QPointF &position) const;
    // The cursor cell in widget coordinates.
    QRect cursorRect() const;
    const QString &preeditText() const { return m_preedit; }

    // Paints a pending frame now instead of at the next display frame.
    void flushFrame();
    int framesRendered() const { return m_frames; }
    int rowsPaintedLastFrame() const { return m_rowsPainted; }
    // An idle view lets its frame go after this long (2 s unless set).
    void setFrameReleaseDelay(int ms) { m_releaseDelay = ms; }
    bool holdsFrame() const { return !m_image.isNull(); }
    // The fonts and glyphs the view has opened to draw what it showed.
    const TermFonts &fonts() const { return m_fonts; }
    QSize sizeHint() const override;

signals:
    // A frame of the text area has been rendered (before it reaches the screen).
    void frameRendered();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void scheduleFrame();
    void renderFrame(bool requestUpdate = true);
    void layoutTerminal();
    void paintRow(QPainter &painter, int row, const TermLine &line);
    bool drawBoxCharacter(QPainter &painter, char32_t cp, const QRect &cell, QColor color);
    void updateScrollBar();
    void textToTerminal(const QString &text);
    bool sendMouse(QMouseEvent *event, int action);
    uint8_t modifiersOf(Qt::KeyboardModifiers modifiers) const;
    int topLine() const; // buffer index of the first shown row
    QRect textArea() const;
    void finishSelection();
    // Lets go of the fonts and glyphs that a flood of rare characters opened (see
    // TermFonts::crowded), and of Qt's font engines for them, once the view is idle; at most
    // once a minute.
    void releaseFontsAfterFlood();

    Terminal *m_terminal;
    QPointer<TerminalController> m_controller;
    std::unique_ptr<Terminal> m_placeholder;
    QMetaObject::Connection m_selectionConnection;
    TermTheme m_theme;
    TermFonts m_fonts;
    TermPadding m_padding;
    bool m_blockCursor = true;
    bool m_autofocus = false;
    bool m_sized = false;

    KeyHook m_keyHook;
    KeyHook m_keyMap;
    TapHook m_tapUpHook;
    TapHook m_secondaryTapDownHook;
    InputHook m_inputHook;
    SelectionHook m_selectionDoneHook;

    // The text area's pixels and what they show.
    QImage m_image;
    bool m_fullRepaint = true;
    int64_t m_shownTop = -1; // absolute line number of the first shown row
    bool m_shownAlternate = false;
    int m_offset = 0;
    QRect m_shownCursor;

    QTimer m_frameTimer;
    int m_releaseDelay = 2000;
    QTimer m_releaseTimer;
    QTimer m_fontReleaseTimer;
    QElapsedTimer m_sinceFontRelease;
    QElapsedTimer m_frameClock;
    int m_frameInterval = 16;
    int m_frames = 0;
    int m_rowsPainted = 0;

    QScrollBar *m_scrollBar = nullptr;
    bool m_updatingScrollBar = false;

    // Pointer state.
    QPointF m_pressPosition;
    TermPoint m_pressCell;
    int m_clickCount = 0;
    QElapsedTimer m_lastClick;
    bool m_selecting = false;
    bool m_dragged = false;
    int m_mouseButtonsReported = 0;

    QString m_preedit;
    int m_preeditCursor = 0;
};

} // namespace vantle
