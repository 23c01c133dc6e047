/*
 * Builds the frameless main window and its hand-drawn minimize, maximize and close buttons. The
 * window filters events for the whole application but acts only on widgets inside itself. It turns
 * left presses near the edges into system resizes, drags from the top strip into system moves, and
 * double-clicks there into maximize toggles. Controls found by takesClicks keep their own input.
 * Every close request is refused and opens a single confirmation dialog. Only its confirm button
 * runs quit, which saves work, may upload, then calls the replaceable exit function. fitToScreen
 * keeps the minimum and the actual size within a screen's free area.
 */
#include "HomePage.h"

#include "IndexPage.h"
#include "common/Icons.h"
#include "common/NewDialog.h"
#include "common/Resources.h"
#include "common/ToastHost.h"
#include "logic/AutoSync.h"
#include "logic/ConfigServiceLogic.h"
#include "theme/Theme.h"
#include "util/Console.h"
#include "util/Notifier.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

namespace vantle {

// ---- caption buttons ----

CaptionButtons::CaptionButtons(QWidget *window) : QWidget(window) {
    setObjectName(QStringLiteral("captionButtons"));
    setFixedSize(kWidth, kHeight);
    setMouseTracking(true);
    // Repaints on theme change, since the ink and hover colours depend on it.
    mainThemeModel().subscribe(this, [this] { update(); });
}

int CaptionButtons::buttonAt(const QPoint &pos) const {
    if (!rect().contains(pos))
        return -1;
    // Each button is a third of the width, 46 pixels. For example, x = 100 gives 100 / 46 = 2, the
    // close button, and points outside the widget give -1.
    return qBound(0, pos.x() / (kWidth / 3), 2);
}

void CaptionButtons::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn for a dark background in the dark theme, for a light one otherwise.
    const bool dark = mainThemeModel().value() == 1;
    const QColor ink = dark ? QColor(Qt::white) : QColor(0x20, 0x20, 0x20);
    const int w = kWidth / 3;
    const bool maximised = window()->isMaximized();
    const IconName icons[] = {IconName::Minimize, maximised ? IconName::Restore : IconName::Maximize,
                              IconName::Close};
    for (int i = 0; i < 3; ++i) {
        const QRect cell(i * w, 0, w, kHeight);
        // For the hover fill, close gets red, and the other two get a faint white or black wash
        // depending on the theme.
        if (i == m_hovered)
            painter.fillRect(cell, i == 2 ? QColor(0xE8, 0x11, 0x23)
                                          : (dark ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 25)));
        // Only the hovered close button turns its glyph white, to read against the red.
        const QColor color = (i == 2 && i == m_hovered) ? QColor(Qt::white) : ink;
        painter.drawPixmap(cell.center().x() - 8, cell.center().y() - 8,
                           iconPixmap(icons[i], color, 16, devicePixelRatioF()));
    }
}

void CaptionButtons::mouseMoveEvent(QMouseEvent *event) {
    const int hovered = buttonAt(event->position().toPoint());
    // Repaints only when the hovered button changes, not on every move.
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void CaptionButtons::leaveEvent(QEvent *) {
    m_hovered = -1;
    update();
}

void CaptionButtons::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    QWidget *top = window();
    // Acts on release and only where the release lands, so a press dragged off the buttons does
    // nothing.
    switch (buttonAt(event->position().toPoint())) {
    case 0:
        top->showMinimized();
        break;
    case 1:
        top->isMaximized() ? top->showNormal() : top->showMaximized();
        break;
    case 2:
        top->close();
        break;
    default:
        break;
    }
}

// ---- window ----

HomePage::HomePage(QWidget *parent) : QWidget(parent) {
    initUiResources();
    setObjectName(QStringLiteral("window"));
    setWindowTitle(QStringLiteral("Vantle-Pro"));
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground);
    setMinimumSize(kMinimumSize);
    resize(kStartSize);
    // Clamps to the starting screen's free area at once, so a small screen never receives the full
    // start size.
    if (QScreen *start = screen())
        fitToScreen(start->availableGeometry());
    setMouseTracking(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_index = new IndexPage(this);
    layout->addWidget(m_index);
    m_caption = new CaptionButtons(this);
    m_toasts = new ToastHost(this);
    // The default ends the event loop; setExit replaces it.
    m_exit = [](int code) { QApplication::exit(code); };
    // Installed on the application so presses on any child reach eventFilter; eventFilter drops
    // events from other windows.
    qApp->installEventFilter(this);
}

void HomePage::placeOnScreen() {
    // Falls back to the primary screen; with no screen at all, only the start size is applied.
    QScreen *target = screen() ? screen() : QApplication::primaryScreen();
    if (!target) {
        resize(kStartSize);
        return;
    }
    const QRect area = target->availableGeometry();
    fitToScreen(area);
    // The start size is clamped, then centred. On a 1920 x 1040 area at the origin, center() is
    // (959, 519), so 1300 x 800 lands at (309, 119).
    resize(kStartSize.boundedTo(area.size()));
    move(area.center() - QPoint(width() / 2, height() / 2));
    // Moved to another screen: its free area bounds the window from then on.
    if (windowHandle() && !m_followsScreen) {
        m_followsScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen *now) {
            if (now)
                fitToScreen(now->availableGeometry());
        });
    }
}

void HomePage::fitToScreen(const QRect &available) {
    if (available.isEmpty())
        return;
    // Lowers the minimum so the window can fit. On a 1366 x 728 area, the 1200 x 800 minimum
    // becomes 1200 x 728.
    setMinimumSize(kMinimumSize.boundedTo(available.size()));
    // The current size is only shrunk here, never grown.
    if (width() > available.width() || height() > available.height())
        resize(size().boundedTo(available.size()));
}

NewDialog *HomePage::closeDialog() const { return qobject_cast<NewDialog *>(m_closeDialog); }

void HomePage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Keeps the caption buttons in the top-right corner and above the index page that fills the
    // window.
    m_caption->move(width() - CaptionButtons::kWidth, 0);
    m_caption->raise();
}

void HomePage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Redraws the caption buttons so the middle icon switches between maximize and restore.
    if (event->type() == QEvent::WindowStateChange)
        m_caption->update();
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        update();
}

Qt::Edges HomePage::edgesAt(const QPoint &pos) const {
    Qt::Edges edges;
    // A maximized window offers no resize edges.
    if (isMaximized())
        return edges;
    // Uses an 8 pixel band on each side; a corner sets two edges, so (3, 3) gives left and top.
    if (pos.x() < kResizeEdge)
        edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeEdge)
        edges |= Qt::RightEdge;
    if (pos.y() < kResizeEdge)
        edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeEdge)
        edges |= Qt::BottomEdge;
    return edges;
}

namespace {
bool takesClicks(QWidget *widget) {
    // Walks up from the widget under the mouse to its window, so a label inside a button still
    // counts as the button.
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
            qobject_cast<QScrollBar *>(w) ||
            qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
            w->objectName() == QLatin1String("captionButtons") ||
            w->objectName().startsWith(QLatin1String("menuItem_")))
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

Qt::CursorShape cursorFor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Top-left and bottom-right share the falling diagonal cursor; top-right and bottom-left
        // share the rising one.
        const bool main = (edges & Qt::LeftEdge && edges & Qt::TopEdge) ||
                          (edges & Qt::RightEdge && edges & Qt::BottomEdge);
        return main ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal)
        return Qt::SizeHorCursor;
    if (vertical)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}
} // namespace

bool HomePage::eventFilter(QObject *watched, QEvent *event) {
    auto *widget = qobject_cast<QWidget *>(watched);
    // Ignores non-widgets and widgets whose window is another one, such as dialogs that are
    // windows of their own.
    if (!widget || widget->window() != this || !widget->isWidgetType())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        // Maps into this window's coordinates, so the edge and strip tests hold whichever child
        // received the event.
        const QPoint pos = mapFromGlobal(mouse->globalPosition().toPoint());
        // Controls at the edge (the thin scroll bars along the right side) keep their presses.
        if (const Qt::Edges edges = edgesAt(pos); edges && windowHandle() && !takesClicks(widget)) {
            // The press is consumed so the child under it does not also react while the system
            // resizes.
            windowHandle()->startSystemResize(edges);
            return true;
        }
        // Remembers a press in the top 54 pixels. It becomes a window move only after the drag
        // distance is passed, so plain clicks in the strip still reach their widgets.
        m_pressInStrip = pos.y() < kDragStrip && !takesClicks(widget);
        m_pressPos = pos;
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mapFromGlobal(mouse->globalPosition().toPoint());
        // With no button held, the cursor shows the edge under it, and it is reset only when it is
        // not already the arrow.
        if (mouse->buttons() == Qt::NoButton) {
            const Qt::Edges edges = takesClicks(widget) ? Qt::Edges() : edgesAt(pos);
            if (edges)
                setCursor(cursorFor(edges));
            else if (cursor().shape() != Qt::ArrowCursor)
                unsetCursor();
            break;
        }
        if (m_pressInStrip && (mouse->buttons() & Qt::LeftButton) &&
            (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared first, so one press starts at most one system move.
            m_pressInStrip = false;
            if (windowHandle())
                windowHandle()->startSystemMove();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mapFromGlobal(mouse->globalPosition().toPoint());
        if (pos.y() < kDragStrip && !takesClicks(widget)) {
            // A double-click in the strip, off any control, toggles between maximized and normal.
            isMaximized() ? showNormal() : showMaximized();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        // Any release ends a pending strip press, so a later move with no press starts no drag.
        m_pressInStrip = false;
        break;
    default:
        break;
    }
    return false;
}

void HomePage::closeEvent(QCloseEvent *event) {
    // Every close request is refused here; the window goes away only through quit after the user
    // confirms.
    event->ignore();
    askToQuit();
}

void HomePage::askToQuit() {
    // At most one confirmation exists at a time; the closed connection below clears m_closeDialog
    // again.
    if (m_closeDialog)
        return;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("quitDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(20);
    auto *title = new QLabel(QStringLiteral("确定要退出VantlePro吗？"), content);
    title->setObjectName(QStringLiteral("quitTitle"));
    QFont font = title->font();
    font.setPixelSize(18);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("quitCancel"));
    cancel->setProperty("flat", true);
    auto *confirm = new QPushButton(QStringLiteral("确定"), content);
    confirm->setObjectName(QStringLiteral("quitConfirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    NewDialog *dialog = showNewDialog(content, 360, this);
    m_closeDialog = dialog;
    connect(dialog, &NewDialog::closed, this, [this] { m_closeDialog = nullptr; });
    connect(cancel, &QPushButton::clicked, dialog, &NewDialog::close);
    // Confirm closes the dialog before quit starts, so the dialog is gone while saving and
    // uploading run.
    connect(confirm, &QPushButton::clicked, this, [this, dialog] {
        dialog->close();
        quit();
    });
}

QCoro::Task<> HomePage::quit() {
    saveOpenWork();
    ConfigItemPtr syncTime;
    // Without the config service or the sync_time item, syncTime stays empty and the upload is
    // skipped.
    if (auto *configs = Registry::instance().tryFind<ConfigServiceLogic>())
        syncTime = configs->loadConfig(QStringLiteral("sync_time"));
    // Uploads only when sync_time holds the integer 1; any other kind or value counts as off.
    if (syncTime && syncTime->value.kind() == BoxValue::Kind::Int && syncTime->value.toInt() == 1) {
        try {
            // A failed upload is only logged, and the program still exits below.
            co_await AutoSync::instance().uploadBeforeClose();
        } catch (const std::exception &e) {
            consoleLine(QStringLiteral("Upload before closing failed: ") + QString::fromUtf8(e.what()));
        }
    }
    m_exit(0);
}

} // namespace vantle
