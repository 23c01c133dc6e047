/*
 * Builds the editor for the terminal key bindings: a floating card over a window, holding a
 * two-column grid of cells, each with three modifier toggles, a key-capture box and a description.
 * The cells keep no state of their own. Each click or captured key copies the record, changes one
 * field and passes it to ShortcutLogic::updateShortcutModel. The list subscription or an explicit
 * refresh then brings the widgets back in line with ShortcutLogic::shortcutModels. The card sizes
 * and centres itself from the window's height, follows window resizes through an event filter, and
 * is hidden at height 0 rather than deleted.
 */
#include "ShortcutWidget.h"

#include "common/Icons.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Background of a checked toggle, and also the key box's border while it waits for a key.
const QColor kOn(0x21, 0x96, 0xF3);
const QColor kOff(0x3A, 0x3D, 0x44);
// Side of each square toggle, and the key box's height, so that a cell's row lines up.
constexpr int kToggleSize = 44;
constexpr int kCardRadius = 16;

// One style sheet serves all three toggles: %1 becomes the off colour and %2 the checked colour,
// so the checked state alone switches the look, and hover adds a faint border in both states.
QString toggleStyle() {
    return QStringLiteral("QPushButton { background: %1; color: #B0B3B8; border: none;"
                          " border-radius: 8px; padding: 0; font-size: 12px; }"
                          "QPushButton:checked { background: %2; color: white; }"
                          "QPushButton:hover { border: 1px solid rgba(255,255,255,0.35); }")
        .arg(kOff.name(), kOn.name());
}

} // namespace

// --- ShortcutKeyBox

ShortcutKeyBox::ShortcutKeyBox(QWidget *parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("shortcutKeyBox"));
    // ClickFocus means only a click arms the box, so tabbing through the card never lands in it
    // and starts a capture.
    setFocusPolicy(Qt::ClickFocus);
    setAlignment(Qt::AlignCenter);
    setFixedSize(110, kToggleSize);
    setCursor(Qt::PointingHandCursor);
    restyle();
}

// For example "w" shows as "W" and "" as "None"; only the display changes, and the stored label is
// left as it is.
void ShortcutKeyBox::setTargetKey(const QString &key) {
    setText(key.isEmpty() ? QStringLiteral("None") : key.toUpper());
}

void ShortcutKeyBox::restyle() {
    const Theme &theme = Theme::current();
    // While focused, the border is 2 px in kOn to show the box is waiting; otherwise it is 1 px of
    // the text colour at 30 % alpha. HexArgb keeps that alpha in the style sheet, which plain
    // name() would drop.
    const QColor edge = hasFocus() ? kOn : theme.withAlpha(theme.text, 0.3);
    const QColor fill = theme.dark ? QColor(0x25, 0x27, 0x2C) : QColor(0xFF, 0xFF, 0xFF);
    setStyleSheet(QStringLiteral("QLabel#shortcutKeyBox { background: %1; color: %2;"
                                 " border: %3px solid %4; border-radius: 8px;"
                                 " font-size: 14px; font-weight: bold; }")
                      .arg(fill.name(), theme.text.name())
                      .arg(hasFocus() ? 2 : 1)
                      .arg(edge.name(QColor::HexArgb)));
}

// This is handled in event() because QWidget::event uses Tab and Backtab to move the focus before
// keyPressEvent would ever see them.
bool ShortcutKeyBox::event(QEvent *event) {
    // Every key is the box's while it has the focus: Tab does not move the focus, and no
    // window shortcut fires.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting ShortcutOverride makes Qt deliver the key to this box as an ordinary KeyPress
        // instead of firing a matching shortcut or action.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::KeyRelease) {
        event->accept();
        return true;
    }
    return QLabel::event(event);
}

void ShortcutKeyBox::keyPressEvent(QKeyEvent *event) {
    event->accept();
    // Repeats of a held key are ignored; only a fresh press chooses a key.
    if (event->isAutoRepeat())
        return;
    const QString label = shortcutKeyLabel(event->key());
    // A key without a label (see shortcutKeyLabel) leaves the box armed, waiting for another key.
    if (label.isEmpty())
        return;
    // The focus is dropped before the signal, so the box is already restyled as idle when the list
    // changes and the next key goes to its usual target.
    clearFocus();
    Q_EMIT captured(label);
}

void ShortcutKeyBox::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    // The press is accepted so it does not propagate to parent widgets such as the overlay, which
    // would take the focus on a press.
    event->accept();
}

void ShortcutKeyBox::focusInEvent(QFocusEvent *event) {
    QLabel::focusInEvent(event);
    // The border depends on hasFocus, so each focus change restyles the box.
    restyle();
}

void ShortcutKeyBox::focusOutEvent(QFocusEvent *event) {
    QLabel::focusOutEvent(event);
    restyle();
}

// --- ShortcutWidget

ShortcutWidget::ShortcutWidget(ShortcutLogic &logic, QWidget *parent)
    : QWidget(parent)
    , m_logic(logic) {
    setObjectName(QStringLiteral("shortcutWidget"));
    setFixedWidth(kWidth);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(24, 8, 24, 16);
    m_grid->setHorizontalSpacing(24);
    m_grid->setVerticalSpacing(18);
    // Any change to the list, from this editor or elsewhere, redraws the cells.
    m_logic.shortcutModels.subscribe(this, [this] { refresh(); });
    refresh();
}

// Returns nullptr for an index outside the cells, or for a modifier other than exactly "Ctrl",
// "Shift" or "Alt" (case matters).
QPushButton *ShortcutWidget::toggle(int index, const QString &modifier) const {
    if (index < 0 || index >= m_cells.size())
        return nullptr;
    const Cell &cell = m_cells[index];
    if (modifier == QLatin1String("Ctrl"))
        return cell.ctrl;
    if (modifier == QLatin1String("Shift"))
        return cell.shift;
    if (modifier == QLatin1String("Alt"))
        return cell.alt;
    return nullptr;
}

ShortcutKeyBox *ShortcutWidget::keyBox(int index) const {
    return index >= 0 && index < m_cells.size() ? m_cells[index].key : nullptr;
}

void ShortcutWidget::refresh() {
    const QList<ShortcutModel> &models = m_logic.shortcutModels.value();
    // Cells are rebuilt only when the count changes; otherwise the existing widgets are refilled
    // in place.
    if (models.size() != m_cells.size()) {
        for (const Cell &cell : std::as_const(m_cells)) {
            cell.widget->hide();
            // hide takes the old cell off screen at once. deleteLater defers its destruction
            // because refresh can be reached from a click handler of a button inside that very
            // cell.
            cell.widget->deleteLater();
        }
        m_cells.clear();
        for (int i = 0; i < models.size(); ++i) {
            m_cells.append(makeCell(i));
            // The list fills two columns in order: index i goes to row i / 2, column i % 2, so
            // binding 5 sits in row 2, column 1.
            m_grid->addWidget(m_cells.last().widget, i / 2, i % 2);
        }
    }
    for (int i = 0; i < models.size(); ++i)
        fill(m_cells[i], models[i]);
}

ShortcutWidget::Cell ShortcutWidget::makeCell(int index) {
    const Theme &theme = Theme::current();
    Cell cell{};
    cell.widget = new QWidget(this);
    cell.widget->setObjectName(QStringLiteral("shortcutCell"));
    auto *column = new QVBoxLayout(cell.widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // Builds one modifier toggle. flag is a member pointer to the field the toggle flips, so the
    // three toggles share one handler.
    auto makeToggle = [&](const QString &text, bool ShortcutModel::*flag) {
        auto *button = new QPushButton(text, cell.widget);
        button->setObjectName(QStringLiteral("shortcutToggle"));
        button->setProperty("modifier", text);
        button->setCheckable(true);
        button->setFixedSize(kToggleSize, kToggleSize);
        button->setCursor(Qt::PointingHandCursor);
        // NoFocus means a click on a toggle leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet(toggleStyle());
        // The state shown comes from the list: a click asks for the change, the list answers.
        connect(button, &QPushButton::clicked, this, [this, index, flag] {
            const QList<ShortcutModel> &models = m_logic.shortcutModels.value();
            // index was captured when the cell was made and the list may have shrunk since, so a
            // stale index does nothing.
            if (index >= models.size())
                return;
            ShortcutModel copy = models[index];
            // Only this one flag is flipped, on a copy; the record's other fields are passed back
            // unchanged.
            copy.*flag = !(copy.*flag);
            if (Result<void> stored = m_logic.updateShortcutModel(index, copy); !stored)
                showToastFlat(QStringLiteral("设置保存失败"), stored.error(), QStringLiteral("error"));
            // A checkable button flips its own checked state when clicked. refresh sets it back to
            // what the list holds, so a failed save shows the old state again.
            refresh();
        });
        row->addWidget(button);
        return button;
    };
    cell.ctrl = makeToggle(QStringLiteral("Ctrl"), &ShortcutModel::isCtrlEnabled);
    cell.shift = makeToggle(QStringLiteral("Shift"), &ShortcutModel::isShiftEnabled);
    cell.alt = makeToggle(QStringLiteral("Alt"), &ShortcutModel::isAltEnabled);
    row->addSpacing(4);
    cell.key = new ShortcutKeyBox(cell.widget);
    connect(cell.key, &ShortcutKeyBox::captured, this, [this, index](const QString &label) {
        const QList<ShortcutModel> &models = m_logic.shortcutModels.value();
        if (index >= models.size())
            return;
        ShortcutModel copy = models[index];
        copy.targetKey = label;
        if (Result<void> stored = m_logic.updateShortcutModel(index, copy); !stored) {
            showToastFlat(QStringLiteral("设置保存失败"), stored.error(), QStringLiteral("error"));
            // The box does not set its own text on capture, so after a failed save refresh redraws
            // the cell from the stored list.
            refresh();
        }
    });
    row->addWidget(cell.key);
    row->addStretch(1);
    column->addLayout(row);
    cell.description = new QLabel(cell.widget);
    cell.description->setObjectName(QStringLiteral("shortcutDescription"));
    cell.description->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px;")
            .arg(theme.withAlpha(theme.text, 0.75).name(QColor::HexArgb)));
    column->addWidget(cell.description);
    return cell;
}

// setChecked does not emit clicked, so filling the cells never triggers the update handlers above.
void ShortcutWidget::fill(const Cell &cell, const ShortcutModel &model) {
    cell.ctrl->setChecked(model.isCtrlEnabled);
    cell.shift->setChecked(model.isShiftEnabled);
    cell.alt->setChecked(model.isAltEnabled);
    cell.key->setTargetKey(model.targetKey);
    cell.description->setText(model.description);
}

// --- ShortcutOverlay

ShortcutOverlay::ShortcutOverlay(ShortcutLogic &logic, QWidget *window)
    : QWidget(window)
    , m_window(window) {
    setObjectName(QStringLiteral("shortcutOverlay"));
    // A click on the card takes the focus (see mousePressEvent); each later loss of focus
    // refreshes the editor.
    setFocusPolicy(Qt::ClickFocus);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(this);
    // The 44 px top margin keeps the scrolled content below the 32 px close button, which is
    // placed at y 8.
    layout->setContentsMargins(0, 44, 0, 8);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area is not resizable, so the editor keeps the size adjustSize gives it in place(), and
    // the area scrolls when the editor is taller than the card.
    m_scroll->setWidgetResizable(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_editor = new ShortcutWidget(logic);
    m_scroll->setWidget(m_editor);
    // The card's colour shows through the scroll area and the editor.
    m_editor->setAutoFillBackground(false);
    layout->addWidget(m_scroll);

    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("shortcutClose"));
    close->setIcon(themedIcon(IconName::Close, Theme::current().text, 20));
    close->setIconSize(QSize(20, 20));
    close->setFixedSize(32, 32);
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setFocusPolicy(Qt::NoFocus);
    close->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 6px; padding: 6px; }"
                       "QToolButton:hover { background: rgba(128,128,128,0.25); }"));
    // Closing only collapses the card to height 0, which place() turns into hide(); the card stays
    // a child of the window and is reused.
    connect(close, &QToolButton::clicked, this, [this] { setOverlayHeight(0); });
    m_close = close;

    m_height = openHeight();
    // The card watches the window's resizes so it stays sized and centred (see eventFilter).
    window->installEventFilter(this);
    place();
}

int ShortcutOverlay::openHeight() const {
    // The open height is kHeightShare of the window height, truncated: a 1000 px window gives 600.
    return int(m_window->height() * kHeightShare);
}

void ShortcutOverlay::setOverlayHeight(int height) {
    // Negative heights are clamped to 0, which means collapsed.
    m_height = std::max(0, height);
    place();
}

void ShortcutOverlay::place() {
    if (m_height <= 0) {
        hide();
        return;
    }
    const int windowHeight = m_window->height();
    // The gap keeps an open card centred vertically. With a 1000 px window and an open height of
    // 600, the gap is 200 and the card spans 200 to 800. A smaller m_height keeps the bottom at
    // 800 and lowers the top.
    const int bottomGap = (windowHeight - openHeight()) / 2;
    // The card is at most 800 px wide and never wider than the window, and x centres it: a 1200 px
    // window gives x 200.
    const int width = std::min(kWidth, m_window->width());
    setGeometry((m_window->width() - width) / 2, windowHeight - bottomGap - m_height, width,
                m_height);
    // The editor takes the card's width less 4 px. adjustSize then gives it the height its grid
    // needs, and the scroll area scrolls that height.
    m_editor->setFixedWidth(width - 4);
    m_editor->adjustSize();
    m_close->move(width - m_close->width() - 10, 8);
    m_close->raise();
    show();
    raise();
}

void ShortcutOverlay::showShortcutOverlayWidget() {
    if (m_height > 0) {
        m_editor->refresh();
        return;
    }
    m_height = openHeight();
    m_editor->refresh();
    place();
    setFocus(Qt::OtherFocusReason);
}

bool ShortcutOverlay::eventFilter(QObject *watched, QEvent *event) {
    // This acts only while the card is open, so a collapsed card stays hidden. Returning false
    // lets the window handle its own resize as usual.
    if (watched == m_window && event->type() == QEvent::Resize && m_height > 0) {
        m_height = openHeight();
        place();
    }
    return false;
}

void ShortcutOverlay::paintEvent(QPaintEvent *) {
    const Theme &theme = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // In the dark theme the page colour is lightened rather than using surface; either fill is
    // drawn at 94 % opacity.
    QColor fill = theme.dark ? adjustColorBrightness(theme.background, 1.4) : theme.surface;
    fill.setAlphaF(0.94f);
    QPainterPath path;
    // The rectangle is inset by half a pixel so the 1 px outline falls on pixel centres inside the
    // widget and is not clipped at the edges.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(theme.withAlpha(theme.text, 0.12), 1));
    painter.drawPath(path);
}

void ShortcutOverlay::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    // The press is accepted so it is not passed on to the window beneath the card.
    event->accept();
}

void ShortcutOverlay::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    m_editor->refresh();
}

ShortcutOverlay *showShortcutOverlayWidget(ShortcutLogic &logic, QWidget *window) {
    if (!window)
        return nullptr;
    // Only direct children are searched, so the one overlay of this window is found and reused.
    auto *overlay = window->findChild<ShortcutOverlay *>(QString(), Qt::FindDirectChildrenOnly);
    if (!overlay) {
        // A new overlay is already open, because its constructor set the open height and placed
        // it.
        overlay = new ShortcutOverlay(logic, window);
        overlay->show();
        overlay->raise();
        overlay->setFocus(Qt::OtherFocusReason);
        return overlay;
    }
    overlay->showShortcutOverlayWidget();
    return overlay;
}

} // namespace vantle
