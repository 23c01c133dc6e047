/*
 * Declares the switch: a fixed 44 by 24 checkable button whose knob position m_position is driven
 * from 0 to 1 by m_animation.
 */
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace vantle {

// An on/off switch in the theme's colours.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {44, 24}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    double m_position = 0;
    QVariantAnimation m_animation;
};

} // namespace vantle
