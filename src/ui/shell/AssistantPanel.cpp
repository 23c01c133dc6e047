/*
 * Draws a floating, tinted blur layer anchored to the bottom-right corner of its parent, with a
 * close button above a page holder. Its height is the panelHeight property, driven by a
 * QPropertyAnimation. open and close only set a target and animate toward it. Each animation step
 * goes through setPanelHeight, which shows, sizes and places the panel. m_targetHeight records
 * where the panel is heading, so isOpen and followWindowSize read that target rather than the
 * height mid-slide.
 */
#include "AssistantPanel.h"

#include "ai/AiPage.h"
#include "common/Icons.h"
#include "theme/Theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

namespace {
constexpr int kRightMargin = 16;
constexpr int kBottomMargin = 16;

// Derives the tint from the theme background. It is brightened by 1.5 in the dark theme and
// darkened to 0.7 otherwise, then made 80 % opaque in dark and 20 % opaque in light.
QColor assistantTint() {
    const Theme &theme = Theme::current();
    QColor tint = adjustColorBrightness(theme.background, theme.dark ? 1.5 : 0.7);
    tint.setAlphaF(theme.dark ? 0.8f : 0.2f);
    return tint;
}
} // namespace

AssistantPanel::AssistantPanel(QWidget *parent)
    : BlurPanel(parent, assistantTint(), 20), m_animation(this, "panelHeight") {
    setObjectName(QStringLiteral("assistantPanel"));
    m_animation.setDuration(kAnimationMs);
    m_animation.setEasingCurve(QEasingCurve::InOutCubic);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setColor(QColor(0, 0, 0, int(255 * 0.26)));
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *top = new QHBoxLayout;
    top->addStretch(1);
    auto *closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("assistantClose"));
    closeButton->setAutoRaise(true);
    closeButton->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    connect(closeButton, &QToolButton::clicked, this, [this] {
        close();
        Q_EMIT closedByUser();
    });
    top->addWidget(closeButton);
    layout->addLayout(top);
    m_pageHolder = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(m_pageHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(new AiPage(m_pageHolder));
    layout->addWidget(m_pageHolder, 1);

    auto applyIcons = [this, closeButton] {
        closeButton->setIcon(themedIcon(IconName::Close, Theme::current().text, 18));
        applyTint();
    };
    // A theme switch re-runs the lambda, recolouring the close icon and the tint; the direct call
    // below applies them once at construction.
    mainThemeModel().subscribe(this, applyIcons);
    applyIcons();
    setFixedWidth(kWidth);
    hide();
}

void AssistantPanel::applyTint() { setTint(assistantTint()); }

void AssistantPanel::setPage(QWidget *page) {
    auto *layout = m_pageHolder->layout();
    // Deletes every widget held so far, the initial assistant page included, so the holder keeps
    // one page at a time.
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    page->setParent(m_pageHolder);
    layout->addWidget(page);
}

void AssistantPanel::setPanelHeight(int height) {
    m_height = height;
    QWidget *host = parentWidget();
    // Zero or less hides the panel and leaves its size and place alone, so a close animation
    // ending at 0 makes the panel vanish.
    setVisible(height > 0);
    if (height <= 0)
        return;
    setFixedHeight(height);
    // With a 1000 x 800 parent and height 752, x = 1000 - 380 - 16 = 604 and y = 800 - 752 - 16 =
    // 32. The bottom edge stays put while the top edge moves.
    move(host->width() - kWidth - kRightMargin, host->height() - height - kBottomMargin);
    raise();
}

void AssistantPanel::animateTo(int height) {
    m_targetHeight = height;
    // Starting from the current height lets a reversal mid-slide continue from where the panel is.
    m_animation.stop();
    m_animation.setStartValue(m_height);
    m_animation.setEndValue(height);
    m_animation.start();
}

void AssistantPanel::open() {
    QTimer::singleShot(100, this, [this] {
        animateTo(int(parentWidget()->height() * 0.94));
        // Refreshes the backdrop 20 ms after the slide should end, once the panel has its final
        // size.
        QTimer::singleShot(kAnimationMs + 20, this, [this] { refreshBackdrop(); });
    });
}

void AssistantPanel::close() { animateTo(0); }

void AssistantPanel::followWindowSize() {
    // Only an open or opening panel follows the window; it stops the animation and applies the new
    // 94 % height at once.
    if (m_targetHeight > 0) {
        m_targetHeight = int(parentWidget()->height() * 0.94);
        m_animation.stop();
        setPanelHeight(m_targetHeight);
    }
}

} // namespace vantle
