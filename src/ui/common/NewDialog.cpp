/*
 * Builds the shared modal layer: a child of the target window covering all of it, which paints a
 * veil and holds the content in a blurred, shadowed panel centred inside it. The window's resize
 * events are filtered so the layer and panel are placed again. Escape, or a click outside the
 * panel, calls close(), which hides the layer, returns the keyboard when the dialog still holds
 * it, emits closed and deletes the layer later. showNewDialog picks the window, then shows, raises
 * and focuses the dialog.
 */
#include "NewDialog.h"

#include "BlurPanel.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vantle {

namespace {
constexpr int kPanelRadius = 20;
constexpr int kPanelMargin = 16;

QColor dialogTint() {
    const Theme &theme = Theme::current();
    // The tint is lighter than the background in the dark theme (×1.5) and darker in the light
    // theme (×0.85), then made translucent.
    QColor tint = adjustColorBrightness(theme.background, theme.dark ? 1.5 : 0.85);
    tint.setAlphaF(theme.dark ? 0.5f : 0.65f);
    return tint;
}
} // namespace

NewDialog::NewDialog(QWidget *window, QWidget *content, int width)
    : QWidget(window), m_content(content), m_width(width) {
    setObjectName(QStringLiteral("newDialog"));
    // Focus is remembered only when it lies in the same window, since only that window's widget
    // can take it back.
    if (QWidget *focus = QApplication::focusWidget(); focus && focus->window() == window->window())
        m_previousFocus = focus;
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new BlurPanel(this, dialogTint(), kPanelRadius);
    m_panel->setObjectName(QStringLiteral("dialogPanel"));
    auto *shadow = new QGraphicsDropShadowEffect(m_panel);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, int(255 * 0.26)));
    m_panel->setGraphicsEffect(shadow);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(kPanelMargin, kPanelMargin, kPanelMargin, kPanelMargin);
    content->setParent(m_panel);
    layout->addWidget(content);
    window->installEventFilter(this);
    place();
}

void NewDialog::place() {
    QWidget *top = parentWidget();
    setGeometry(top->rect());
    // The panel keeps at least 20 px clear on each side; in a 400 px wide window a 480 px dialog
    // becomes 360 px.
    m_panel->setFixedWidth(qMin(m_width, top->width() - 40));
    // Wrapped text is as tall as it is at the panel's width, not at its own preferred width:
    // the size hint alone cuts off the last lines of a long notice.
    QLayout *layout = m_panel->layout();
    int wanted = m_panel->sizeHint().height();
    if (layout && layout->hasHeightForWidth())
        wanted = qMax(layout->heightForWidth(m_panel->width()), layout->minimumSize().height());
    // The height is capped the same way, leaving 20 px above and below.
    const int height = qMin(wanted, top->height() - 40);
    m_panel->setFixedHeight(height);
    m_panel->move((width() - m_panel->width()) / 2, (this->height() - height) / 2);
}

void NewDialog::close() {
    // Only a keyboard the dialog still holds goes back: what took it meanwhile (a terminal the
    // dialog opened) keeps it.
    QWidget *focus = QApplication::focusWidget();
    // Having no focus widget at all also counts as the dialog still holding the keyboard.
    const bool holdsFocus = !focus || focus == this || isAncestorOf(focus);
    hide();
    if (holdsFocus && m_previousFocus && m_previousFocus->isVisible() && m_previousFocus->isEnabled())
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    Q_EMIT closed();
    // Deleted from the event loop, so close() may be called from the dialog's own event handlers.
    deleteLater();
}

void NewDialog::mousePressEvent(QMouseEvent *event) {
    if (!m_panel->geometry().contains(event->position().toPoint()))
        close();
}

void NewDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

bool NewDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // Returning false lets the window handle its own resize as well.
    return false;
}

void NewDialog::paintEvent(QPaintEvent *) {
    // A light veil marks the window behind as inactive.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 40));
}

NewDialog *showNewDialog(QWidget *content, int width, QWidget *anchor) {
    QWidget *window = anchor ? anchor->window() : QApplication::activeWindow();
    if (!window) {
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget *top : tops)
            if (top->isVisible() && !top->inherits("QMenu")) {
                window = top;
                break;
            }
    }
    // With no window, the content, which would otherwise belong to the dialog, is deleted here.
    if (!window) {
        delete content;
        return nullptr;
    }
    auto *dialog = new NewDialog(window, content, width);
    dialog->show();
    dialog->raise();
    dialog->panel()->refreshBackdrop();
    dialog->setFocus();
    // The content takes focus only when something follows it in the focus chain; otherwise the
    // dialog keeps focus so that Escape still reaches it.
    if (QWidget *first = content->nextInFocusChain(); first && first != content)
        content->setFocus();
    return dialog;
}

} // namespace vantle
