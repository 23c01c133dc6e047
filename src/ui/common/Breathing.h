#pragma once

#include "Icons.h"

#include <QLabel>
#include <QVariantAnimation>

namespace vantle {

// A 16-point icon that, while active, moves between its base colour at no opacity and opaque
// green, two seconds each way, without end; inactive it shows the base colour.
class BreathingIcon : public QLabel {
    Q_OBJECT
public:
    BreathingIcon(IconName icon, const QColor &baseColor, bool active, QWidget *parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    QColor currentColor() const { return m_color; }

private:
    void paintIcon(const QColor &color);

    IconName m_icon;
    QColor m_base;
    QColor m_color;
    bool m_active = false;
    QVariantAnimation m_animation;
};

// Makes a widget's opacity breathe between 0.1 and 1.0, one duration each way, without end.
class BreathEffectWidget : public QWidget {
    Q_OBJECT
public:
    BreathEffectWidget(QWidget *child, int durationMs, QWidget *parent = nullptr);
    qreal currentOpacity() const;

private:
    QVariantAnimation m_animation;
};

} // namespace vantle
