/*
 * Runs two endless back-and-forth animations. BreathingIcon animates a colour from its base at
 * zero alpha to green and redraws its pixmap through iconPixmap at each value; at each end the
 * finished handler reverses the direction and restarts, but only while the icon is active.
 * setActive starts it going forward, or stops it and repaints the base colour. BreathEffectWidget
 * puts one child in a margin-free layout under an opacity effect and loops a 0 to 1 value.
 */
#include "Breathing.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace vantle {

namespace {
constexpr int kIconSize = 16;
constexpr int kBreathMs = 2000;
} // namespace

BreathingIcon::BreathingIcon(IconName icon, const QColor &baseColor, bool active, QWidget *parent)
    : QLabel(parent), m_icon(icon), m_base(baseColor) {
    setFixedSize(kIconSize, kIconSize);
    // iconPixmap turns the colour's alpha into the icon's opacity, so the animation starts from an
    // invisible icon.
    QColor transparentBase = baseColor;
    transparentBase.setAlphaF(0);
    m_animation.setStartValue(transparentBase);
    m_animation.setEndValue(QColor(Qt::green));
    m_animation.setDuration(kBreathMs);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { paintIcon(value.value<QColor>()); });
    // Back and forth: reverse the direction at each end.
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        // Once the icon has been set inactive the loop is not restarted.
        if (!m_active)
            return;
        m_animation.setDirection(m_animation.direction() == QAbstractAnimation::Forward
                                     ? QAbstractAnimation::Backward
                                     : QAbstractAnimation::Forward);
        m_animation.start();
    });
    // m_active starts false, so setActive(true) starts the animation and setActive(false) returns
    // early, leaving the base colour painted here.
    paintIcon(m_base);
    setActive(active);
}

void BreathingIcon::setActive(bool active) {
    // A repeated value changes nothing, so an active icon is not restarted in the middle of a
    // breath.
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        m_animation.setDirection(QAbstractAnimation::Forward);
        m_animation.start();
    } else {
        m_animation.stop();
        paintIcon(m_base);
    }
}

void BreathingIcon::paintIcon(const QColor &color) {
    m_color = color;
    setPixmap(iconPixmap(m_icon, color, kIconSize, devicePixelRatioF()));
}

BreathEffectWidget::BreathEffectWidget(QWidget *child, int durationMs, QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    auto *effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(durationMs);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [effect](const QVariant &v) {
        // The 0 to 1 value maps to 0.1 to 1.0 opacity; 0.5 gives 0.55.
        effect->setOpacity(0.1 + 0.9 * v.toDouble());
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        m_animation.setDirection(m_animation.direction() == QAbstractAnimation::Forward
                                     ? QAbstractAnimation::Backward
                                     : QAbstractAnimation::Forward);
        m_animation.start();
    });
    effect->setOpacity(0.1);
    m_animation.start();
}

qreal BreathEffectWidget::currentOpacity() const {
    // The cast relies on the opacity effect set in the constructor still being the widget's
    // graphics effect.
    return static_cast<QGraphicsOpacityEffect *>(graphicsEffect())->opacity();
}

} // namespace vantle
