/*
 * Draws a checkable button as a rounded track, primary colour when on, with a white knob placed by
 * m_position, 0 at the left to 1 at the right. A user click animates the knob over 150 ms, while
 * setChecked moves it at once.
 */
#include "ToggleSwitch.h"

#include "theme/Theme.h"

#include <QPainter>

namespace vantle {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    m_animation.setDuration(150);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toDouble();
        update();
    });
}

void ToggleSwitch::checkStateSet() {
    m_animation.stop();
    m_position = isChecked() ? 1 : 0;
    update();
}

void ToggleSwitch::nextCheckState() {
    QAbstractButton::nextCheckState();
    m_animation.stop();
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(isChecked() ? 1.0 : 0.0);
    m_animation.start();
}

void ToggleSwitch::paintEvent(QPaintEvent *) {
    const Theme &theme = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    QColor off = theme.dark ? QColor(0x44, 0x48, 0x4C) : QColor(0xC8, 0xCC, 0xD0);
    QColor fill = isChecked() ? theme.primary : off;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = height() - 4;
    // Knob travel: at 44 by 24 the knob is 20 wide and x runs from 2 when off to 22 when on,
    // leaving 2 pixels on each side.
    const double x = 2 + m_position * (width() - knob - 4);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, 2, knob, knob));
}

} // namespace vantle
