/*
 * A broadcast box that grows from an icon-sized button into a one-line field with a send button,
 * and sends the field's text to every terminal the provider returns. expand() and collapse() show
 * or hide the field and the send button and animate the fixed width between kCollapsedWidth and
 * kExpandedWidth. The event filter on the field collapses the box when it loses focus while empty.
 * send() turns the text into one command line with broadcastText(), hands it to sendTo() for each
 * terminal, then clears and refocuses the field after kRefocusMs.
 */
#include "ExpandableInputBox.h"

#include "Terminal.h"
#include "theme/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

namespace vantle {

namespace {

// Builds an icon from an SVG fragment by replacing every 'C' in it with the color's #rrggbb name,
// so a fragment may use C only as that placeholder. It renders at twice the size with a device
// pixel ratio of 2, so size 18 gives a 36x36 pixmap shown as 18 logical pixels.
QIcon svgIcon(const char *body, const QColor &color, int size) {
    const QByteArray svg =
        QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>") +
        QByteArray(body).replace("C", color.name().toLatin1()) + "</svg>";
    QSvgRenderer renderer(svg);
    QPixmap pixmap(size * 2, size * 2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

const char *kLaptop = "<rect x='4' y='5' width='16' height='10.5' rx='1.5' fill='none' stroke='C'"
                      " stroke-width='1.8'/><path d='M2 18.5h20' stroke='C' stroke-width='2'"
                      " stroke-linecap='round'/>";
const char *kSend =
    "<path d='M3 11.5L21 4l-7.5 18-2.5-7.5z' fill='none' stroke='C' stroke-width='1.8'"
    " stroke-linejoin='round'/><path d='M11 14.5L21 4' stroke='C' stroke-width='1.8'/>";

} // namespace

ExpandableInputBox::ExpandableInputBox(TerminalsProvider terminals, QWidget *parent)
    : QWidget(parent)
    , m_terminals(std::move(terminals)) {
    setObjectName(QStringLiteral("broadcastBox"));
    setFixedSize(kCollapsedWidth, kHeight);
    const Theme &theme = Theme::current();

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(2);
    m_icon = new QToolButton(this);
    m_icon->setObjectName(QStringLiteral("broadcastIcon"));
    m_icon->setIcon(svgIcon(kLaptop, theme.text, 18));
    m_icon->setIconSize(QSize(18, 18));
    // The icon alone fills the collapsed width, so nothing else shows before expanding.
    m_icon->setFixedSize(kCollapsedWidth, kHeight);
    m_icon->setToolTip(QStringLiteral("发送命令到所有终端"));
    m_icon->setAutoRaise(true);
    m_icon->setCursor(Qt::PointingHandCursor);
    m_icon->setFocusPolicy(Qt::NoFocus);
    m_icon->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    row->addWidget(m_icon);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("broadcastField"));
    m_field->setPlaceholderText(QStringLiteral("在此处输入命令将发送到所有活动终端"));
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit#broadcastField { font-size: 14px; border: none;"
                       " background: transparent; padding: 0 4px; }"));
    m_field->setFixedHeight(kHeight - 4);
    // Focus changes of the field reach this box through eventFilter().
    m_field->installEventFilter(this);
    m_field->hide();
    row->addWidget(m_field, 1);

    m_send = new QToolButton(this);
    m_send->setObjectName(QStringLiteral("broadcastSend"));
    m_send->setIcon(svgIcon(kSend, theme.primary, 16));
    m_send->setIconSize(QSize(16, 16));
    m_send->setFixedSize(26, 26);
    m_send->setAutoRaise(true);
    m_send->setCursor(Qt::PointingHandCursor);
    // The field keeps the focus while the button is clicked.
    m_send->setFocusPolicy(Qt::NoFocus);
    m_send->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent;"
                       " border-radius: 6px; }"
                       "QToolButton:hover { background: rgba(128,128,128,0.25); }"));
    m_send->hide();
    row->addWidget(m_send);

    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    // Each animation step sets the fixed width, so the surrounding layout follows the box frame by
    // frame.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setFixedWidth(value.toInt()); });

    // The first click expands; later clicks only give the field the focus back.
    connect(m_icon, &QToolButton::clicked, this, [this] {
        if (!m_expanded)
            expand();
        else
            m_field->setFocus();
    });
    // The icons follow a theme switch at once.
    mainThemeModel().subscribe(this, [this] {
        m_icon->setIcon(svgIcon(kLaptop, Theme::current().text, 18));
        m_send->setIcon(svgIcon(kSend, Theme::current().primary, 16));
        update();
    });
    connect(m_field, &QLineEdit::returnPressed, this, &ExpandableInputBox::send);
    connect(m_send, &QToolButton::clicked, this, &ExpandableInputBox::send);
}

void ExpandableInputBox::animateTo(int width) {
    m_animation->stop();
    // Starting from the current width rather than the last target lets a collapse interrupt an
    // expand midway without a jump.
    m_animation->setStartValue(this->width());
    m_animation->setEndValue(width);
    m_animation->start();
}

void ExpandableInputBox::expand() {
    // Only a real change emits expandedChanged, but the focus is set on every call, so expand()
    // also refocuses an open box.
    if (!m_expanded) {
        m_expanded = true;
        m_field->show();
        m_send->show();
        animateTo(kExpandedWidth);
        update();
        Q_EMIT expandedChanged(true);
    }
    m_field->setFocus(Qt::OtherFocusReason);
}

void ExpandableInputBox::collapse() {
    if (!m_expanded)
        return;
    m_expanded = false;
    m_field->hide();
    m_send->hide();
    // The frame keeps being painted while the width shrinks, until it reaches kCollapsedWidth.
    animateTo(kCollapsedWidth);
    update();
    Q_EMIT expandedChanged(false);
}

QString ExpandableInputBox::broadcastText(const QString &fieldText) {
    QString text = fieldText;
    // A lone "\r" is left as it is. For example "ls\r\npwd" becomes "ls\npwd\n", and an empty
    // field becomes just "\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text + QLatin1Char('\n');
}

void ExpandableInputBox::sendTo(Terminal *terminal, const QString &text) {
    // Null entries in the provider's list are skipped.
    if (!terminal)
        return;
    if (!terminal->bracketedPasteMode()) {
        terminal->textInput(text);
        return;
    }
    QString body = text;
    QString enter;
    // For example "ls\n" is pasted as "ls" and followed by a typed "\n"; for "\n" alone no paste
    // is sent, only the Enter.
    if (body.endsWith(QLatin1Char('\n'))) {
        body.chop(1);
        enter = QStringLiteral("\n");
    }
    if (!body.isEmpty())
        terminal->paste(body);
    terminal->textInput(enter);
}

// An empty field still sends "\n" to each terminal; without a provider nothing is sent, but the
// field is still cleared.
void ExpandableInputBox::send() {
    const QString text = broadcastText(m_field->text());
    if (m_terminals)
        for (Terminal *terminal : m_terminals())
            sendTo(terminal, text);
    // The QPointer lets the delayed clear skip a field that has been destroyed, and tying the
    // timer to this box stops it from firing after the box is gone.
    QPointer<QLineEdit> field = m_field;
    QTimer::singleShot(kRefocusMs, this, [field] {
        if (!field)
            return;
        field->clear();
        field->setFocus(Qt::OtherFocusReason);
    });
}

bool ExpandableInputBox::eventFilter(QObject *watched, QEvent *event) {
    // Clicking elsewhere closes an empty box; typed text keeps it open.
    if (watched == m_field && event->type() == QEvent::FocusOut && m_field->text().isEmpty())
        collapse();
    // Any focus change repaints, because the frame color depends on whether the field has focus.
    if (watched == m_field &&
        (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    // The event is never consumed, so the field still handles its own focus events.
    return QWidget::eventFilter(watched, event);
}

void ExpandableInputBox::paintEvent(QPaintEvent *) {
    // A collapsed box at rest shows only the icon; during a collapse animation the frame is still
    // drawn until the width is back to kCollapsedWidth.
    if (!m_expanded && width() <= kCollapsedWidth)
        return;
    const Theme &theme = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the 1-pixel border inside the widget instead of clipping it at
    // the edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The fill uses 8% text alpha in dark themes and 6% in light ones.
    painter.fillPath(path, theme.withAlpha(theme.text, theme.dark ? 0.08 : 0.06));
    // Primary color while the field has focus, otherwise a faint text color.
    painter.setPen(QPen(m_field->hasFocus() ? theme.primary : theme.withAlpha(theme.text, 0.2), 1));
    painter.drawPath(path);
}

} // namespace vantle
