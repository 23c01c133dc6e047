#pragma once

#include <QPixmap>
#include <QWidget>

namespace vantle {

// A rounded panel over a blurred picture of what lies behind it, tinted with a colour.
// The picture is taken when the panel is placed (refreshBackdrop), not on every frame.
class BlurPanel : public QWidget {
    Q_OBJECT
public:
    BlurPanel(QWidget *parent, const QColor &tint, int radius, int blurRadius = 5);

    void setTint(const QColor &tint);
    // Grabs the window behind the panel (the panel itself hidden) and blurs it.
    void refreshBackdrop();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
    int m_radius;
    int m_blurRadius;
    QPixmap m_backdrop;
    QPoint m_backdropOrigin;
};

QImage blurredImage(const QImage &source, int radius);

} // namespace vantle
