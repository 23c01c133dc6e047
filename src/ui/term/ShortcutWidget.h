#pragma once

#include "ShortcutLogic.h"

#include <QLabel>
#include <QList>
#include <QWidget>

class QAbstractButton;
class QGridLayout;
class QPushButton;
class QScrollArea;

namespace vantle {

// The key box of a binding: a click gives it the keyboard focus; while it has the focus every
// key event is consumed, and the first key with a label is reported (Tab and modifier keys
// included), after which the box lets the focus go.
class ShortcutKeyBox : public QLabel {
    Q_OBJECT
public:
    explicit ShortcutKeyBox(QWidget *parent = nullptr);
    // Shows the key upper-cased, or "None" for no key.
    void setTargetKey(const QString &key);

Q_SIGNALS:
    void captured(const QString &label);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void restyle();
};

// The editor of the bindings: a grid of two columns with, for each binding in list order, the
// toggles "Ctrl", "Shift", "Alt" (blue when on), the key box and the description. It follows
// the logic's list; every change goes through ShortcutLogic::updateShortcutModel.
class ShortcutWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 800;

    explicit ShortcutWidget(ShortcutLogic &logic, QWidget *parent = nullptr);

    // The parts of the binding at index (tests and the overlay).
    QPushButton *toggle(int index, const QString &modifier) const;
    ShortcutKeyBox *keyBox(int index) const;
    int cellCount() const { return int(m_cells.size()); }

    // Shows the logic's list again; cells are updated in place while the count is unchanged.
    void refresh();

private:
    struct Cell {
        QWidget *widget;
        QPushButton *ctrl;
        QPushButton *shift;
        QPushButton *alt;
        ShortcutKeyBox *key;
        QLabel *description;
    };
    Cell makeCell(int index);
    void fill(const Cell &cell, const ShortcutModel &model);

    ShortcutLogic &m_logic;
    QGridLayout *m_grid;
    QList<Cell> m_cells;
};

// The floating card with the editor: 800 px wide, its height shortcutOverlayHeight (0:
// collapsed and hidden, the card stays in the window), centred horizontally with its bottom
// 20 % of the window height above the window's bottom; a close button at its top right.
class ShortcutOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 800;
    static constexpr double kHeightShare = 0.6;

    ShortcutOverlay(ShortcutLogic &logic, QWidget *window);

    int overlayHeight() const { return m_height; }
    void setOverlayHeight(int height);
    // Open: refresh the content. Collapsed: open at 60 % of the window height, refresh and take
    // the focus.
    void showShortcutOverlayWidget();

    ShortcutWidget *editor() const { return m_editor; }
    QAbstractButton *closeButton() const { return m_close; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void place();
    int openHeight() const;

    QWidget *m_window;
    ShortcutWidget *m_editor;
    QScrollArea *m_scroll;
    QAbstractButton *m_close;
    int m_height = 0;
};

// The help shortcut's action: creates the overlay over the window on first use (open, with the
// focus), refreshes it while it is open, and reopens it when it is collapsed.
ShortcutOverlay *showShortcutOverlayWidget(ShortcutLogic &logic, QWidget *window);

} // namespace vantle
