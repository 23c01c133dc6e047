#pragma once

// The drawn parts of the monitor panel: the CPU and memory line chart, the percentage bars, the
// disk ring with its travelling light band, and the text tables (rows, details, disk legend).
// Each paints itself with QPainter, so the panel costs a few widgets instead of a label per
// figure; the ring animates only while it is shown.

#include "MonitorFigures.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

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

// The disk ring of the disk block (the ReusablePieChart; paintEvent is its FlowRingPainter):
// arcs from twelve o'clock clockwise, each coloured by a sweep gradient that
// turns once every 2 s, over a pulsing glow; a text in the middle. The band moves in 10 frames
// a second: its light is soft (opacity 0.8 to 1), so the steps do not show, and each frame costs
// a repaint of the window's square however cheap the drawing.
class AnimatedRingChart : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedRingChart(QWidget *parent = nullptr);
    void setSegments(const QList<ChartSegment> &segments, const QString &centreText);
    const QList<ChartSegment> &segments() const { return m_segments; }
    bool isAnimating() const { return m_frames.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // A pixel the ring covers: its halo and band coverage, its angle, its arc.
    struct Cover {
        uint32_t index;
        uint8_t halo;
        uint8_t band;
        uint8_t angle;
        uint8_t layer;
    };
    void buildLayers();
    QList<ChartSegment> m_segments;
    QString m_text;
    std::vector<Cover> m_cover;
    std::vector<std::array<int, 3>> m_colors;
    QImage m_base; // the text on a transparent square
    QImage m_frame;
    bool m_built = false;
    double m_builtFor = 0;
    QColor m_builtText;
    QTimer m_frames;
    QElapsedTimer m_clock;
};

// Rows of cells across the panel's width, columns shared out by stretch; a header row sits on a
// rounded band. A cell's text is cut with an ellipsis where it does not fit, and its full text
// is the cell's tool tip. Cells marked clickable show a hand and a tip of their own, and
// report a click.
class MonitorTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 30;
    static constexpr int kRowGap = 4;

    struct Row {
        bool header = false;
        QStringList cells;
        bool operator==(const Row &) const = default;
    };

    explicit MonitorTable(const QList<int> &stretch, QWidget *parent = nullptr);
    void setRows(const QList<Row> &rows);
    void setClickable(int row, int column, const QString &tip);
    void setHeaderColor(const QColor &color);

    int rowCount() const { return int(m_rows.size()); }
    QString cellText(int row, int column) const;
    QStringList rowTexts(int row) const;
    QRect cellRect(int row, int column) const;

signals:
    void cellClicked(int row, int column);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::pair<int, int> cellAt(const QPoint &pos) const;
    QList<int> m_stretch;
    QList<Row> m_rows;
    QColor m_headerColor;
    int m_clickRow = -1;
    int m_clickColumn = -1;
    QString m_clickTip;
};

// Pairs of a name and its figure, two pairs a line: the name in a quiet colour, the figure in
// bold at the right of its half.
class DetailGrid : public QWidget {
    Q_OBJECT
public:
    DetailGrid(const QStringList &names, QWidget *parent = nullptr);
    void setValues(const QStringList &values);
    const QStringList &values() const { return m_values; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont valueFont() const;
    int lineHeight() const;
    QStringList m_names;
    QStringList m_values;
};

// The disks beside the ring: a coloured square, the mount point (cut to fit, full in its tool
// tip) and used/size, a line for each file system.
class DiskLegend : public QWidget {
    Q_OBJECT
public:
    struct Line {
        QString mount;
        QString amount;
        QString sizeTip;
        bool operator==(const Line &) const = default;
    };

    explicit DiskLegend(QWidget *parent = nullptr);
    void setLines(const QList<Line> &lines);
    const QList<Line> &lines() const { return m_lines; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QFont lineFont() const;
    QRect lineRect(int index) const;
    QList<Line> m_lines;
};

} // namespace vantle
