/*
 * Paints the monitor panel's widgets by hand with QPainter. The usage chart keeps a start series
 * and a target series, and draws points blended between them while its 150 ms animation moves the
 * progress from 0 to 1. The ring turns each arc into per-pixel coverage records once, in
 * buildLayers. After that, each 100 ms timer tick repaints by blending arc colours into a copy of
 * a pre-rendered text image, and the layers are rebuilt only after new segments, a resize, a new
 * device pixel ratio or a new text colour. The table, detail grid and legend work out every cell
 * or line rectangle from the widget's current size when needed, and the table and legend use the
 * same rectangles for painting and for tool tips.
 */
#include "MonitorWidgets.h"

#include "common/Widgets.h"
#include "theme/Theme.h"

#include <QConicalGradient>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QToolTip>
#include <array>
#include <cmath>

namespace vantle {

namespace {

constexpr int kLegendHeight = 20;
constexpr int kScaleWidth = 30;

// Moves each target point's y a fraction t of the way from the old y, so 20 to 60 at t 0.5 gives
// 40. Points past the end of from start at their target, so new samples appear in place, and x and
// the point count always come from to.
QList<QPointF> blend(const QList<QPointF> &from, const QList<QPointF> &to, double t) {
    QList<QPointF> out;
    out.reserve(to.size());
    for (qsizetype i = 0; i < to.size(); ++i) {
        const double start = i < from.size() ? from[i].y() : to[i].y();
        out << QPointF(to[i].x(), start + (to[i].y() - start) * t);
    }
    return out;
}

} // namespace

// Chart

UsageChart::UsageChart(QWidget *parent)
    : QWidget(parent) {
    setFixedHeight(150);
    setMouseTracking(true);
    // The animation drives m_progress from 0 to 1 over 150 ms, and each step repaints with the
    // blend at that progress.
    m_animation.setDuration(150);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_progress = v.toDouble();
        update();
    });
}

void UsageChart::setSeries(const UsageSeries &series) {
    // Equal data leaves a running slide undisturbed.
    if (series == m_target)
        return;
    // The new start is whatever is drawn right now, so data that arrives mid-slide continues from
    // the current curve instead of jumping back.
    m_from = {blend(m_from.cpu, m_target.cpu, m_progress),
              blend(m_from.memory, m_target.memory, m_progress)};
    m_target = series;
    m_progress = 0;
    if (isVisible()) {
        m_animation.stop();
        m_animation.start();
    } else {
        m_progress = 1;
    }
    update();
}

QRectF UsageChart::plotArea() const {
    // Leaves room for the legend strip above and the scale column on the right, so a 300×150
    // widget plots in (8, 26, 262, 116).
    return QRectF(8, kLegendHeight + 6, width() - 8 - kScaleWidth, height() - kLegendHeight - 14);
}

void UsageChart::paintEvent(QPaintEvent *) {
    const Theme &t = Theme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPixelSize(10);
    p.setFont(small);

    // Legend.
    int x = 8;
    for (const auto &[color, label] : {std::pair{t.primary, QStringLiteral("CPU")},
                                       std::pair{t.secondary, QStringLiteral("内存")}}) {
        p.fillRect(QRectF(x, 5, 10, 10), color);
        p.setPen(t.withAlpha(t.text, 0.8));
        const int w = p.fontMetrics().horizontalAdvance(label);
        p.drawText(QRectF(x + 14, 0, w + 2, kLegendHeight), Qt::AlignVCenter, label);
        // Moves to the next entry: a 10 px square, a 4 px gap, the label, then 14 px before the
        // next square.
        x += 14 + w + 14;
    }

    const QRectF area = plotArea();
    // Grid and the scale on the right.
    for (int v = 0; v <= 100; v += 25) {
        // Grid lines sit at 0, 25, 50, 75 and 100, with 0 at the bottom of the plot.
        const double y = area.bottom() - area.height() * v / 100.0;
        p.setPen(QPen(t.withAlpha(t.text, 0.12), 1));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        p.setPen(t.withAlpha(t.text, 0.6));
        p.drawText(QRectF(area.right() + 4, y - 8, kScaleWidth - 4, 16), Qt::AlignVCenter,
                   QString::number(v));
    }
    // The point count and x range come from the target, and a blend always has the target's
    // length.
    const qsizetype n = m_target.cpu.size();
    if (n == 0)
        return;
    const auto map = [&](const QPointF &point) {
        // Sample i sits at i/(n−1) of the width, and a single sample sits in the middle. Values
        // are clamped to 0..100 so nothing is drawn outside the grid.
        const double fx = n > 1 ? point.x() / double(n - 1) : 0.5;
        return QPointF(area.left() + fx * area.width(),
                       area.bottom() - area.height() * std::clamp(point.y(), 0.0, 100.0) / 100.0);
    };
    const auto path = [&](const QList<QPointF> &points) {
        QPainterPath line;
        for (qsizetype i = 0; i < points.size(); ++i)
            i == 0 ? line.moveTo(map(points[i])) : line.lineTo(map(points[i]));
        return line;
    };
    const QList<QPointF> cpu = blend(m_from.cpu, m_target.cpu, m_progress);
    const QList<QPointF> memory = blend(m_from.memory, m_target.memory, m_progress);
    const QPainterPath cpuLine = path(cpu);
    // The fill closes the CPU line down to the 0 line at its last and first x. It is painted
    // before the lines so both lines stay on top, and memory is drawn last, over CPU.
    QPainterPath fill = cpuLine;
    fill.lineTo(map(QPointF(cpu.last().x(), 0)));
    fill.lineTo(map(QPointF(cpu.first().x(), 0)));
    fill.closeSubpath();
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, t.withAlpha(t.primary, 0.45));
    gradient.setColorAt(1, t.withAlpha(t.primary, 0.02));
    p.fillPath(fill, gradient);
    p.setPen(QPen(t.primary, 2));
    p.drawPath(cpuLine);
    p.setPen(QPen(t.secondary, 2));
    p.drawPath(path(memory));
}

void UsageChart::mouseMoveEvent(QMouseEvent *event) {
    const qsizetype n = m_target.cpu.size();
    const QRectF area = plotArea();
    if (n == 0 || !area.contains(event->position())) {
        QToolTip::hideText();
        return;
    }
    // The pointer's fraction across the plot is rounded to the nearest sample, so with 10 samples
    // the middle gives 4.5, which rounds to 5. The width floor of 1 avoids dividing by zero on a
    // collapsed widget. The tip shows the target values, not the animated ones.
    const double fx = (event->position().x() - area.left()) / std::max(1.0, area.width());
    const qsizetype i = std::clamp<qsizetype>(qRound(fx * double(n - 1)), 0, n - 1);
    QToolTip::showText(event->globalPosition().toPoint(),
                       QStringLiteral("CPU: %1%\n内存: %2%")
                           .arg(int(m_target.cpu[i].y()))
                           .arg(int(m_target.memory[i].y())),
                       this);
}

// Bar

PercentBar::PercentBar(QWidget *parent)
    : QWidget(parent) {
    setFixedHeight(24);
    setCursor(Qt::PointingHandCursor);
}

void PercentBar::setValue(double fraction, const QString &text, const QColor &color) {
    // Clamping happens before the comparison, so a repeated out-of-range value counts as
    // unchanged.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == m_fraction && text == m_text && color == m_color)
        return;
    m_fraction = fraction;
    m_text = text;
    m_color = color;
    update();
}

void PercentBar::paintEvent(QPaintEvent *) {
    const Theme &t = Theme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // The empty track is a brightened background on dark themes and a faint text tint on light
    // ones.
    const QColor empty =
        t.dark ? adjustColorBrightness(t.background, 1.5) : t.withAlpha(t.text, 0.08);
    QPainterPath shape;
    shape.addRoundedRect(r, 6, 6);
    p.fillPath(shape, empty);
    p.save();
    // The fill is a plain rectangle clipped to the rounded track, so its left end takes on the
    // track's rounded corners.
    p.setClipPath(shape);
    p.fillRect(QRectF(r.left(), r.top(), r.width() * m_fraction, r.height()), m_color);
    p.restore();
    QFont f = font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(t.text);
    p.drawText(r, Qt::AlignCenter, m_text);
}

void PercentBar::mouseReleaseEvent(QMouseEvent *event) {
    // A click counts only if the left button is released inside the bar, so dragging off the bar
    // cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// Ring

AnimatedRingChart::AnimatedRingChart(QWidget *parent)
    : QWidget(parent) {
    setFixedSize(80, 80);
    // The timer gives ten frames a second. The phase comes only from m_clock's elapsed time, so
    // stopping the timer while hidden does not shift the phase.
    m_frames.setInterval(100);
    connect(&m_frames, &QTimer::timeout, this, [this] { update(); });
    m_clock.start();
}

void AnimatedRingChart::setSegments(const QList<ChartSegment> &segments,
                                    const QString &centreText) {
    if (segments == m_segments && centreText == m_text)
        return;
    m_segments = segments;
    m_text = centreText;
    // The cached layers are now invalid, and the next paint rebuilds them.
    m_built = false;
    update();
}

void AnimatedRingChart::showEvent(QShowEvent *) {
    // The timer runs only while the ring is shown, so a hidden ring causes no repaints.
    m_frames.start();
}

void AnimatedRingChart::hideEvent(QHideEvent *) {
    m_frames.stop();
}

void AnimatedRingChart::resizeEvent(QResizeEvent *) {
    m_built = false;
}

// Each arc's halo and band drawn once, antialiased, as coverage per pixel, with every pixel's
// angle around the centre, beside a still picture of the text: a frame then only mixes the
// covered pixels' colours, with no curve to draw and no gradient to compute.
void AnimatedRingChart::buildLayers() {
    const Theme &theme = Theme::current();
    m_cover.clear();
    m_colors.clear();
    const double dpr = devicePixelRatioF();
    // Sizes are in device pixels, rounded up, so the images match the screen's pixels. The ratio
    // and text colour are recorded so paintEvent can detect a change.
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    m_builtFor = dpr;
    m_builtText = theme.text;
    m_base = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_base.setDevicePixelRatio(dpr);
    m_base.fill(Qt::transparent);
    {
        QPainter p(&m_base);
        QFont f = font();
        f.setPixelSize(20);
        f.setBold(true);
        p.setFont(f);
        p.setPen(theme.text);
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }
    // The frame starts as the text alone, and paintEvent only rewrites the covered pixels of it.
    m_frame = m_base.copy();
    m_built = true;

    double sum = 0;
    for (const ChartSegment &s : m_segments)
        sum += std::max(0.0, s.value);
    // With no positive value there is no ring, only the text.
    if (sum <= 0)
        return;
    const QPointF centre = rect().center() + QPointF(0.5, 0.5);
    const double radius = std::min(width(), height()) / 2.0 - 5;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    const auto mask = [&](const QPainterPath &shape) {
        // An Alpha8 image holds the antialiased coverage of the shape, from 0 to 255 per pixel.
        QImage image(pixels, QImage::Format_Alpha8);
        image.setDevicePixelRatio(dpr);
        image.fill(0);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(shape, QColor(0, 0, 0, 255));
        return image;
    };
    QPainterPathStroker halo;
    // The halo is 5 px wider than the band, so it shows 2.5 px beyond the band on each side.
    halo.setWidth(15);
    halo.setCapStyle(Qt::FlatCap);
    QPainterPathStroker band;
    band.setWidth(10);
    band.setCapStyle(Qt::FlatCap);
    double start = 90.0; // twelve o'clock; Qt's angles run counter-clockwise
    for (const ChartSegment &s : m_segments) {
        // Negative spans run clockwise. Values 72 and 28 give −259.2° and −100.8°, and the second
        // arc starts at 90 − 259.2 = −169.2°.
        const double span = -360.0 * std::max(0.0, s.value) / sum;
        if (span == 0)
            continue;
        QPainterPath arc;
        arc.arcMoveTo(box, start);
        arc.arcTo(box, start, span);
        const QImage haloMask = mask(halo.createStroke(arc));
        const QImage bandMask = mask(band.createStroke(arc));
        // Each drawn arc gets the next colour index, and skipped zero spans take none.
        const auto layer = uint8_t(m_colors.size());
        m_colors.push_back({s.color.red(), s.color.green(), s.color.blue()});
        for (int y = 0; y < pixels.height(); ++y) {
            const uchar *h = haloMask.constScanLine(y);
            const uchar *b = bandMask.constScanLine(y);
            for (int x = 0; x < pixels.width(); ++x) {
                if (!h[x] && !b[x])
                    continue;
                // Angle counter-clockwise from twelve o'clock, in 256ths of a turn.
                const double dx = (x + 0.5) / dpr - centre.x();
                const double dy = (y + 0.5) / dpr - centre.y();
                // atan2(−dx, −dy) is 0 straight above the centre and grows counter-clockwise, so a
                // pixel straight to the left gives a quarter turn, which is angle 64.
                double turn = std::atan2(-dx, -dy) / (2 * M_PI);
                if (turn < 0)
                    turn += 1;
                // The index is row-major, matching the 32-bit pixels of m_base and m_frame.
                m_cover.push_back({uint32_t(y * pixels.width() + x), h[x], b[x],
                                   uint8_t(int(turn * 256) & 255), layer});
            }
        }
        start += span;
    }
}

namespace {

// The band's light: opacity along the turn, from the sweep's start.
double bandOpacity(double at) {
    const double stops[] = {0.0, 0.3, 0.5, 0.7, 1.0};
    const double alphas[] = {0.8, 0.9, 1.0, 0.9, 0.8};
    // The value is linear between stops, so at 0.4 it is 0.9 + 0.1 × 0.5 = 0.95.
    for (int i = 1; i < 5; ++i)
        if (at <= stops[i])
            return alphas[i - 1] +
                   (alphas[i] - alphas[i - 1]) * (at - stops[i - 1]) / (stops[i] - stops[i - 1]);
    return alphas[4];
}

// x / 255, rounded, for x in 0..255 * 255.
inline int div255(int x) {
    // Example: 255 × 255 = 65025 becomes 65153, and (65153 + 254) >> 8 = 255.
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// A colour at an opacity of 0..255 laid over a premultiplied pixel.
inline QRgb over(QRgb below, const std::array<int, 3> &rgb, int alpha) {
    // The colour is straight, so multiplying it by alpha premultiplies it. The result's alpha is
    // alpha plus what remains of the pixel below, and an alpha of 255 replaces the pixel with the
    // colour.
    const int keep = 255 - alpha;
    return qRgba(
        div255(rgb[0] * alpha + qRed(below) * keep), div255(rgb[1] * alpha + qGreen(below) * keep),
        div255(rgb[2] * alpha + qBlue(below) * keep), alpha + div255(qAlpha(below) * keep));
}

} // namespace

void AnimatedRingChart::paintEvent(QPaintEvent *) {
    const Theme &theme = Theme::current();
    // Rebuilds after a move to a screen with another ratio or a change in the theme's text colour,
    // because both are baked into the layers.
    if (!m_built || m_builtFor != devicePixelRatioF() || m_builtText != theme.text)
        buildLayers();
    const double t = double(m_clock.elapsed() % 2000) / 2000.0; // 2 s a turn
    // The glow pulses with the 2 s phase: the sine term runs from 0.4 to 1.0, which gives an alpha
    // of about 18 to 45.
    const int glow = int(std::lround((std::sin(2 * M_PI * t) * 0.3 + 0.7) * 0.5 * 0.35 * 255));
    // The sweep turns clockwise: the light at angle a comes from a + t along the gradient.
    std::array<uint8_t, 256> light{};
    // Builds one opacity per angle step for this frame. At t 0.25 the shift is 64, so angle 0 gets
    // the gradient's value at 0.25.
    const int shift = int(t * 256);
    for (int i = 0; i < 256; ++i)
        light[size_t(i)] = uint8_t(std::lround(bandOpacity(((i + shift) & 255) / 256.0) * 255));
    const auto *base = reinterpret_cast<const QRgb *>(m_base.constBits());
    auto *out = reinterpret_cast<QRgb *>(m_frame.bits());
    // All covered pixels are reset to the text first, in a separate pass. Overlapping halos of
    // neighbouring arcs list a pixel more than once, so a reset inside the blending loop would
    // erase the earlier arc's colour.
    for (const Cover &c : m_cover)
        out[c.index] = base[c.index];
    for (const Cover &c : m_cover) {
        const std::array<int, 3> &rgb = m_colors[c.layer];
        // The halo goes first and the band on top, each at coverage × strength scaled back to
        // 0..255.
        if (c.halo)
            out[c.index] = over(out[c.index], rgb, div255(c.halo * glow));
        if (c.band)
            out[c.index] = over(out[c.index], rgb, div255(c.band * light[c.angle]));
    }
    QPainter p(this);
    p.drawImage(0, 0, m_frame);
}

// Table

namespace {

constexpr int kTableInset = 20; // from the panel's edges
constexpr int kCellPadding = 10;
constexpr int kCellGap = 6;

} // namespace

MonitorTable::MonitorTable(const QList<int> &stretch, QWidget *parent)
    : QWidget(parent)
    , m_stretch(stretch) {
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Height stays 0 until rows arrive, and setRows then sets it from the row count.
    setFixedHeight(0);
}

void MonitorTable::setRows(const QList<Row> &rows) {
    if (rows == m_rows)
        return;
    const int before = int(m_rows.size());
    m_rows = rows;
    // Height depends only on the count, so 3 rows take 3 × 34 − 4 = 98 px.
    if (before != int(m_rows.size()))
        setFixedHeight(m_rows.isEmpty() ? 0
                                        : int(m_rows.size()) * (kRowHeight + kRowGap) - kRowGap);
    update();
}

void MonitorTable::setClickable(int row, int column, const QString &tip) {
    // Only one cell is clickable at a time, and −1 marks none. Nothing is repainted, because only
    // the cursor and tips change.
    m_clickRow = row;
    m_clickColumn = column;
    m_clickTip = tip;
}

void MonitorTable::setHeaderColor(const QColor &color) {
    m_headerColor = color;
    update();
}

QString MonitorTable::cellText(int row, int column) const {
    // An out-of-range position gives an empty text, which the tool tip treats as no tip.
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows[row].cells.size())
        return {};
    return m_rows[row].cells[column];
}

QStringList MonitorTable::rowTexts(int row) const {
    return row >= 0 && row < m_rows.size() ? m_rows[row].cells : QStringList{};
}

QRect MonitorTable::cellRect(int row, int column) const {
    const int columns = int(m_stretch.size());
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= columns)
        return {};
    int total = 0;
    for (int s : m_stretch)
        total += s;
    // Example: width 400 with stretch {2, 1, 1} gives an inner width of 400 − 60 − 12 = 328, and
    // columns 164, 82 and 82 wide at x 30, 200 and 288. The column count comes from stretch, not
    // from the row's cells. max(1, total) keeps a zero stretch sum from dividing by zero.
    const int inner = width() - 2 * (kTableInset + kCellPadding) - kCellGap * (columns - 1);
    double x = kTableInset + kCellPadding;
    for (int c = 0; c < column; ++c)
        x += double(inner) * m_stretch[c] / std::max(1, total) + kCellGap;
    const int w = int(double(inner) * m_stretch[column] / std::max(1, total));
    return QRect(int(x), row * (kRowHeight + kRowGap), std::max(0, w), kRowHeight);
}

std::pair<int, int> MonitorTable::cellAt(const QPoint &pos) const {
    for (int r = 0; r < m_rows.size(); ++r)
        for (int c = 0; c < m_stretch.size(); ++c)
            if (cellRect(r, c).adjusted(-kCellGap / 2, 0, kCellGap / 2, 0).contains(pos))
                return {r, c};
    return {-1, -1};
}

void MonitorTable::paintEvent(QPaintEvent *) {
    const Theme &t = Theme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    for (int r = 0; r < m_rows.size(); ++r) {
        const Row &row = m_rows[r];
        if (row.header) {
            QPainterPath band;
            // The header band spans from inset to inset, wider than its cells, which keep their
            // padding.
            band.addRoundedRect(QRectF(kTableInset, r * (kRowHeight + kRowGap),
                                       width() - 2 * kTableInset, kRowHeight),
                                8, 8);
            p.fillPath(band, m_headerColor);
        }
        p.setPen(t.text);
        // Cells past the stretch count are not drawn.
        for (int c = 0; c < row.cells.size() && c < m_stretch.size(); ++c) {
            const QRect cell = cellRect(r, c);
            p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(row.cells[c], Qt::ElideRight, cell.width()));
        }
    }
}

bool MonitorTable::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const auto [r, c] = cellAt(help->pos());
        // The clickable cell's own tip replaces its text. The rectangle passed to showText hides
        // the tip once the pointer leaves the cell.
        const QString tip = r == m_clickRow && c == m_clickColumn ? m_clickTip : cellText(r, c);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), plainToolTip(tip), this, cellRect(r, c));
        // The event is consumed either way, so the base class shows no tip of its own.
        return true;
    }
    return QWidget::event(event);
}

void MonitorTable::mouseMoveEvent(QMouseEvent *event) {
    const auto [r, c] = cellAt(event->position().toPoint());
    // The r >= 0 check stops a pointer outside every cell from matching the unset −1, −1.
    if (r >= 0 && r == m_clickRow && c == m_clickColumn)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void MonitorTable::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    const auto [r, c] = cellAt(event->position().toPoint());
    // Every cell emits on release, not only the clickable one.
    if (r >= 0)
        emit cellClicked(r, c);
}

// Details

namespace {

constexpr int kDetailTop = 8;
constexpr int kDetailLineGap = 6;
constexpr int kDetailPairGap = 12;

} // namespace

DetailGrid::DetailGrid(const QStringList &names, QWidget *parent)
    : QWidget(parent)
    , m_names(names) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DetailGrid::setValues(const QStringList &values) {
    if (values == m_values)
        return;
    m_values = values;
    update();
}

QFont DetailGrid::valueFont() const {
    QFont f = font();
    f.setPixelSize(14);
    f.setBold(true);
    return f;
}

int DetailGrid::lineHeight() const {
    // The line height fits the taller of the two fonts.
    return std::max(fontMetrics().height(), QFontMetrics(valueFont()).height());
}

QSize DetailGrid::sizeHint() const {
    // Pairs go two to a line, rounded up, so 5 names take 3 lines and the widget is 8 + 3h + 2 × 6
    // px tall.
    const int lines = int(m_names.size() + 1) / 2;
    return {200, kDetailTop + lines * lineHeight() + std::max(0, lines - 1) * kDetailLineGap};
}

void DetailGrid::paintEvent(QPaintEvent *) {
    const Theme &t = Theme::current();
    QPainter p(this);
    const QFont nameFont = font();
    const QFont figureFont = valueFont();
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics figureMetrics(figureFont);
    const int h = lineHeight();
    const int half = (width() - kDetailPairGap) / 2;
    for (qsizetype i = 0; i < m_names.size(); ++i) {
        const int line = int(i / 2);
        // Even indices take the left half and odd ones the right.
        const int x = i % 2 == 0 ? 0 : half + kDetailPairGap;
        const QRect pair(x, kDetailTop + line * (h + kDetailLineGap), half, h);
        const int nameWidth = std::min(pair.width(), nameMetrics.horizontalAdvance(m_names[i]));
        p.setFont(nameFont);
        p.setPen(t.withAlpha(t.text, 0.6));
        p.drawText(QRect(pair.left(), pair.top(), nameWidth, h), Qt::AlignLeft | Qt::AlignVCenter,
                   m_names[i]);
        // The figure takes what is left of the half after the name and a gap. Eliding on the left
        // keeps its end visible, and a missing value draws as empty.
        const QRect figure = pair.adjusted(nameWidth + kCellGap, 0, 0, 0);
        p.setFont(figureFont);
        p.setPen(t.text);
        p.drawText(figure, Qt::AlignRight | Qt::AlignVCenter,
                   figureMetrics.elidedText(m_values.value(i), Qt::ElideLeft, figure.width()));
    }
}

// Legend

namespace {

constexpr int kSquare = 10;
constexpr int kLegendGap = 6;
constexpr int kLegendLineGap = 4;

} // namespace

DiskLegend::DiskLegend(QWidget *parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QFont DiskLegend::lineFont() const {
    QFont f = font();
    f.setPixelSize(11);
    return f;
}

void DiskLegend::setLines(const QList<Line> &lines) {
    if (lines == m_lines)
        return;
    // sizeHint depends only on the line count, so the layout is asked to recompute only when the
    // count changes.
    const bool grew = lines.size() != m_lines.size();
    m_lines = lines;
    if (grew)
        updateGeometry();
    update();
}

QSize DiskLegend::sizeHint() const {
    const int h = QFontMetrics(lineFont()).height();
    const int n = int(m_lines.size());
    return {120, n * h + std::max(0, n - 1) * kLegendLineGap};
}

QRect DiskLegend::lineRect(int index) const {
    const int h = QFontMetrics(lineFont()).height();
    const int n = int(m_lines.size());
    const int block = n * h + std::max(0, n - 1) * kLegendLineGap;
    // The lines are centred as a block, and when the block is taller than the widget it starts at
    // the top.
    const int top = std::max(0, (height() - block) / 2);
    return QRect(0, top + index * (h + kLegendLineGap), width(), h);
}

void DiskLegend::paintEvent(QPaintEvent *) {
    const Theme &t = Theme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = lineFont();
    const QFontMetrics metrics(f);
    p.setFont(f);
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines[i];
        const QRect r = lineRect(i);
        QPainterPath square;
        square.addRoundedRect(
            QRectF(r.left(), r.center().y() - kSquare / 2.0 + 0.5, kSquare, kSquare), 2, 2);
        p.fillPath(square, kRingBlue);
        const int amountWidth = metrics.horizontalAdvance(line.amount);
        // The amount is right-aligned at its full width, and the mount gets the space between the
        // square and the amount, elided at the right.
        const QRect amount(r.right() - amountWidth, r.top(), amountWidth + 1, r.height());
        const QRect mount(
            r.left() + kSquare + kLegendGap, r.top(),
            std::max(0, amount.left() - kLegendGap - (r.left() + kSquare + kLegendGap)),
            r.height());
        p.setPen(t.text);
        p.drawText(mount, Qt::AlignLeft | Qt::AlignVCenter,
                   metrics.elidedText(line.mount, Qt::ElideRight, mount.width()));
        p.drawText(amount, Qt::AlignRight | Qt::AlignVCenter, line.amount);
    }
}

bool DiskLegend::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        for (int i = 0; i < m_lines.size(); ++i) {
            const QRect r = lineRect(i);
            if (!r.contains(help->pos()))
                continue;
            const int amountWidth = QFontMetrics(lineFont()).horizontalAdvance(m_lines[i].amount);
            // Uses the same split as painting: the amount's part shows sizeTip and the rest shows
            // the full mount.
            const bool onAmount = help->pos().x() >= r.right() - amountWidth;
            QToolTip::showText(help->globalPos(),
                               plainToolTip(onAmount ? m_lines[i].sizeTip : m_lines[i].mount), this,
                               r);
            return true;
        }
        // Outside every line, any tip is hidden.
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace vantle
