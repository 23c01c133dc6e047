#pragma once

// The drawn parts of the monitor panel: the CPU and memory line chart, the percentage bars and
// the disk ring with its travelling light band. Each paints itself with QPainter; the ring
// animates only while it is shown.

#include "MonitorFigures.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace vantle {

// Two series from 0 to 100 over the last samples: CPU in the primary colour with a fading fill,
// memory in the secondary colour. A legend above, the scale on the right, grid lines, and the
// values in a tool tip under the pointer. New values slide in over 150 ms.
class UsageChart : public QWidget {
    Q_OBJECT
public:
    explicit UsageChart(QWidget *parent = nullptr);
    void setSeries(const UsageSeries &series);
    const UsageSeries &series() const { return m_target; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QRectF plotArea() const;
    UsageSeries m_from;
    UsageSeries m_target;
    double m_progress = 1;
    QVariantAnimation m_animation;
};

// A horizontal bar filled to a share, its text centred in bold; clicked() on a press.
class PercentBar : public QWidget {
    Q_OBJECT
public:
    explicit PercentBar(QWidget *parent = nullptr);
    void setValue(double fraction, const QString &text, const QColor &color);
    QString text() const { return m_text; }
    double fraction() const { return m_fraction; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double m_fraction = 0;
    QString m_text;
    QColor m_color;
};

// The disk ring: arcs from twelve o'clock clockwise, each coloured by a sweep gradient that
// turns once every 2 s, over a pulsing glow; a text in the middle. The band moves in 20 frames
// a second, enough for a slow light and a fraction of a display's rate in CPU.
class FlowRing : public QWidget {
    Q_OBJECT
public:
    explicit FlowRing(QWidget *parent = nullptr);
    void setSegments(const QList<RingSegment> &segments, const QString &centreText);
    const QList<RingSegment> &segments() const { return m_segments; }
    bool isAnimating() const { return m_frames.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QList<RingSegment> m_segments;
    QString m_text;
    QTimer m_frames;
    QElapsedTimer m_clock;
};

} // namespace vantle
