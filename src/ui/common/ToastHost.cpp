/*
 * Shows the Notifier's toast and bottom-notice requests inside one window. Toasts are built as
 * styled widgets and stacked down the window's right edge in the order they arrive. Each toast
 * removes itself on its own timer, fading out while the remaining ones move up. A single bottom
 * notice sits centred near the bottom edge, and a new one replaces the old. A filter on the
 * window's resize events places both again.
 */
#include "ToastHost.h"

#include "Icons.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {

constexpr int kToastWidth = 320;
constexpr int kMargin = 16;
constexpr int kNoticeMs = 3000;

// Any kind other than success, error or warning is drawn as info, and kindIcon falls back the same
// way.
QColor kindColor(const QString &kind) {
    if (kind == QLatin1String("success"))
        return QColor::fromRgba(ToastColors::success);
    if (kind == QLatin1String("error"))
        return QColor::fromRgba(ToastColors::error);
    if (kind == QLatin1String("warning"))
        return QColor::fromRgba(ToastColors::warning);
    return QColor::fromRgba(ToastColors::info);
}

IconName kindIcon(const QString &kind) {
    if (kind == QLatin1String("success"))
        return IconName::Success;
    if (kind == QLatin1String("error"))
        return IconName::Error;
    if (kind == QLatin1String("warning"))
        return IconName::Warning;
    return IconName::Info;
}

void fadeOutAndDelete(QWidget *widget) {
    // Setting this effect replaces the toast's drop shadow, since a widget holds one graphics
    // effect at a time.
    auto *effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", widget);
    fade->setDuration(200);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // The widget is deleted when the fade ends; the animation is the widget's child and goes with
    // it.
    QObject::connect(fade, &QPropertyAnimation::finished, widget, &QWidget::deleteLater);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

ToastHost::ToastHost(QWidget *window) : QObject(window), m_window(window) {
    window->installEventFilter(this);
    connect(&Notifier::instance(), &Notifier::toastRequested, this, &ToastHost::showToast);
    connect(&Notifier::instance(), &Notifier::bottomNoticeRequested, this,
            &ToastHost::showBottomNotice);
}

void ToastHost::showToast(const QString &title, const QString &description, const QString &kind,
                          int durationMs) {
    const Theme &theme = Theme::current();
    auto *toast = new QWidget(m_window);
    toast->setObjectName(QStringLiteral("toast"));
    toast->setProperty("kind", kind);
    toast->setAttribute(Qt::WA_StyledBackground);
    const QColor accent = kindColor(kind);
    const QColor fill = theme.dark ? QColor(0x26, 0x2A, 0x2D) : QColor(Qt::white);
    toast->setStyleSheet(QStringLiteral("QWidget#toast { background: %1; border-radius: 10px;"
                                        " border-left: 4px solid %2; }")
                             .arg(fill.name(), accent.name()));
    auto *shadow = new QGraphicsDropShadowEffect(toast);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    toast->setGraphicsEffect(shadow);

    auto *row = new QHBoxLayout(toast);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    auto *icon = new QLabel(toast);
    // The device pixel ratio is passed so the 22 px icon stays sharp on high-density screens.
    icon->setPixmap(iconPixmap(kindIcon(kind), accent, 22, toast->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title, toast);
    titleLabel->setObjectName(QStringLiteral("toastTitle"));
    // Toast texts often carry a server's or a file's words: never read them as markup.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(theme.text.name()));
    titleLabel->setWordWrap(true);
    auto *descLabel = new QLabel(description, toast);
    descLabel->setObjectName(QStringLiteral("toastDescription"));
    // The description is plain text for the same reason as the title.
    descLabel->setTextFormat(Qt::PlainText);
    descLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme.withAlpha(theme.text, 0.75).name(QColor::HexArgb)));
    descLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    // An empty description is hidden rather than added, so it leaves no blank line under the
    // title.
    if (!description.isEmpty())
        texts->addWidget(descLabel);
    else
        descLabel->hide();
    row->addLayout(texts, 1);
    toast->setFixedWidth(kToastWidth);
    // adjustSize after fixing the width makes the height fit the wrapped text at 320 px.
    toast->adjustSize();
    toast->show();
    toast->raise();
    m_toasts.append(toast);
    layoutToasts();

    // The timer is the toast's child, so the callback never runs for a toast that is already gone.
    // A duration of 0 or less means the default.
    QTimer::singleShot(durationMs > 0 ? durationMs : kDefaultToastMs, toast, [this, toast] {
        // The toast leaves the list before it fades, so the others close the gap at once instead
        // of after the fade.
        m_toasts.removeAll(toast);
        fadeOutAndDelete(toast);
        layoutToasts();
    });
}

void ToastHost::showBottomNotice(const QString &title, const QString &message, int durationMs) {
    // The old notice's pending timer is its own child, so it dies with the old notice and never
    // fades the new one.
    if (m_notice)
        m_notice->deleteLater();
    const Theme &theme = Theme::current();
    auto *bar = new QWidget(m_window);
    bar->setObjectName(QStringLiteral("bottomNotice"));
    bar->setAttribute(Qt::WA_StyledBackground);
    const QColor fill = theme.dark ? QColor(0x2A, 0x2F, 0x33) : QColor(0x32, 0x32, 0x32);
    bar->setStyleSheet(QStringLiteral("QWidget#bottomNotice { background: %1; border-radius: 8px; }"
                                      " QLabel { color: white; }")
                           .arg(fill.name()));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto *titleLabel = new QLabel(title, bar);
    titleLabel->setObjectName(QStringLiteral("noticeTitle"));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    row->addWidget(titleLabel);
    auto *messageLabel = new QLabel(message, bar);
    messageLabel->setObjectName(QStringLiteral("noticeMessage"));
    messageLabel->setTextFormat(Qt::PlainText);
    row->addWidget(messageLabel, 1);
    // The first adjustSize gives the natural size, and the second applies the minimum width. The
    // minimum is 560 px, or less in a narrow window: at 400 px wide it is 400 − 32 = 368.
    bar->adjustSize();
    bar->setMinimumWidth(qMin(560, m_window->width() - 2 * kMargin));
    bar->adjustSize();
    // Centred horizontally, with its bottom edge 24 px above the window's.
    bar->move((m_window->width() - bar->width()) / 2, m_window->height() - bar->height() - 24);
    bar->show();
    bar->raise();
    m_notice = bar;
    QTimer::singleShot(durationMs > 0 ? durationMs : kNoticeMs, bar,
                       [bar] { fadeOutAndDelete(bar); });
}

QList<QWidget *> ToastHost::visibleToasts() const {
    QList<QWidget *> out;
    for (const auto &toast : m_toasts)
        if (toast)
            out.append(toast);
    return out;
}

void ToastHost::layoutToasts() {
    int y = 60; // below the caption
    for (const auto &toast : m_toasts) {
        if (!toast)
            continue;
        // Right-aligned 16 px from the edge, with 10 px between toasts. In a 1000 px window each
        // toast sits at x = 1000 − 320 − 16 = 664.
        toast->move(m_window->width() - toast->width() - kMargin, y);
        toast->raise();
        y += toast->height() + 10;
    }
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && event->type() == QEvent::Resize) {
        layoutToasts();
        if (m_notice)
            m_notice->move((m_window->width() - m_notice->width()) / 2,
                           m_window->height() - m_notice->height() - 24);
    }
    // Returning false lets the window handle the resize itself.
    return false;
}

} // namespace vantle
