/*
 * Draws a rounded, tinted panel over a blurred snapshot of whatever the window shows behind it.
 * refreshBackdrop hides the panel, grabs a padded region of the top-level window, blurs it with
 * blurredImage and stores it with an offset. paintEvent clips to the rounded shape, draws that
 * stored picture and fills the tint over it. The picture changes only when refreshBackdrop is
 * called again.
 */
#include "BlurPanel.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>

namespace vantle {

// Renders the image through a throwaway graphics scene whose single item carries a blur effect,
// onto a transparent image of the same size; a null image or a radius of zero or less comes back
// unchanged.
QImage blurredImage(const QImage &source, int radius) {
    if (source.isNull() || radius <= 0)
        return source;
    QGraphicsScene scene;
    auto *item = new QGraphicsPixmapItem(QPixmap::fromImage(source));
    auto *blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(radius * 2);
    blur->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    scene.render(&painter, QRectF(), QRectF(0, 0, source.width(), source.height()));
    return out;
}

BlurPanel::BlurPanel(QWidget *parent, const QColor &tint, int radius, int blurRadius)
    : QWidget(parent), m_tint(tint), m_radius(radius), m_blurRadius(blurRadius) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void BlurPanel::setTint(const QColor &tint) {
    m_tint = tint;
    update();
}

void BlurPanel::refreshBackdrop() {
    QWidget *top = window();
    if (!top || !isVisible())
        return;
    const QRect area(mapTo(top, QPoint(0, 0)), size());
    setUpdatesEnabled(false);
    const bool wasHidden = isHidden();
    hide();
    // The grab is widened by twice the blur radius on every side so the blur at the panel's edges
    // mixes in real neighbouring pixels; with the default radius 5 that is 10 pixels each way.
    const QPixmap behind = top->grab(area.adjusted(-m_blurRadius * 2, -m_blurRadius * 2,
                                                   m_blurRadius * 2, m_blurRadius * 2));
    if (!wasHidden)
        show();
    setUpdatesEnabled(true);
    m_backdrop = QPixmap::fromImage(blurredImage(behind.toImage(), m_blurRadius));
    // The picture starts 2 × blurRadius up and left of the panel's corner, so its centre lines up
    // with the panel's own area.
    m_backdropOrigin = QPoint(-m_blurRadius * 2, -m_blurRadius * 2);
    update();
}

void BlurPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.setClipPath(shape);
    if (!m_backdrop.isNull())
        painter.drawPixmap(m_backdropOrigin, m_backdrop);
    painter.fillPath(shape, m_tint);
}

} // namespace vantle
