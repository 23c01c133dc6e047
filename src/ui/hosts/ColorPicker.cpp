/*
 * Draws a hue ring around a saturation/value square, beside a picker that shows the chosen colour
 * as a swatch and as hex, RGB, HSV and HSL text. Colours travel as Hsv values with hue in turns
 * and the other parts as 0 to 1 fractions. The wheel holds the current Hsv, mouse drags change it
 * and emit hsvChanged, and the picker converts it back to RGB, adding the alpha it kept aside
 * because the wheel has none. The file also converts colours to and from eight-digit ARGB hex
 * text.
 */
#include "ColorPicker.h"

#include "theme/Theme.h"

#include <QConicalGradient>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vantle {

namespace {

// Ring thickness and the gap between ring and square, in pixels; kTwoPi converts turns to radians.
constexpr double kRingWidth = 18;
constexpr double kSquareGap = 8;
constexpr double kTwoPi = 6.283185307179586;

// Brings any number into [0, 1): 1.25 becomes 0.25, -0.25 becomes 0.75, and 1.0 becomes 0.
double wrapTurn(double value) {
    value = std::fmod(value, 1.0);
    return value < 0 ? value + 1.0 : value;
}

int degrees(double turn) {
    // Rounds a turn to whole degrees and folds 360 to 0: 0.999 turn is 359.64, rounds to 360, and
    // gives 0.
    return int(std::lround(turn * 360.0)) % 360;
}
int percent(double share) {
    return int(std::lround(share * 100.0));
}

} // namespace

// ---- colour text ----

QString groupColorText(const QColor &color) {
    // Eight uppercase hex digits of the ARGB value, zero-padded; opaque red gives "FFFF0000".
    return QStringLiteral("%1").arg(color.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

QColor groupColor(const QString &text, const QColor &fallback) {
    bool ok = false;
    // Text that does not parse as a 32-bit hex number, such as empty text or more than eight
    // digits, yields fallback.
    const quint32 value = text.toUInt(&ok, 16);
    return ok ? QColor::fromRgba(value) : fallback;
}

// ---- conversions ----

QColor ColorPicker::hsvToRgb(const Hsv &hsv) {
    // h is scaled to six 60° sectors. For example, hue 0.5 turn gives 3.0, so sector 3 and f 0,
    // making r = p, g = q = v and b = v; with s = v = 1 that is (0, 255, 255).
    const double h = wrapTurn(hsv.h) * 6.0;
    const double s = std::clamp(hsv.s, 0.0, 1.0);
    const double v = std::clamp(hsv.v, 0.0, 1.0);
    // wrapTurn keeps h below 6, so the % 6 is a second guard; p, q and t are the low, falling and
    // rising channel levels within the sector.
    const int sector = int(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const double p = v * (1 - s);
    const double q = v * (1 - s * f);
    const double t = v * (1 - s * (1 - f));
    double r = v, g = t, b = p;
    switch (sector) {
    case 0:
        r = v;
        g = t;
        b = p;
        break;
    case 1:
        r = q;
        g = v;
        b = p;
        break;
    case 2:
        r = p;
        g = v;
        b = t;
        break;
    case 3:
        r = p;
        g = q;
        b = v;
        break;
    case 4:
        r = t;
        g = p;
        b = v;
        break;
    default:
        r = v;
        g = p;
        b = q;
        break;
    }
    return QColor(int(std::lround(r * 255)), int(std::lround(g * 255)), int(std::lround(b * 255)));
}

namespace {
// The hue of a colour as a turn, from its largest and smallest components.
double hueOf(double r, double g, double b, double max, double delta) {
    // A grey, with all components equal, has no hue, so 0 is returned.
    if (delta <= 0)
        return 0;
    double h;
    // Each branch measures from the largest component's primary. For (1, 0.5, 0), max is r, delta
    // is 1 and h is 0.5, so 0.5 / 6 gives 0.083 turn, or 30°. For (1, 0, 0.5), h is -0.5, which
    // wraps to 0.917 turn, or 330°.
    if (max == r)
        h = (g - b) / delta;
    else if (max == g)
        h = (b - r) / delta + 2;
    else
        h = (r - g) / delta + 4;
    return wrapTurn(h / 6.0);
}
} // namespace

Hsv ColorPicker::rgbToHsv(const QColor &color) {
    const double r = color.red() / 255.0, g = color.green() / 255.0, b = color.blue() / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    // Saturation is delta / max, set to 0 for black to avoid dividing by zero; value is the
    // largest component.
    return {hueOf(r, g, b, max, delta), max <= 0 ? 0 : delta / max, max};
}

Hsl ColorPicker::rgbToHsl(const QColor &color) {
    const double r = color.red() / 255.0, g = color.green() / 255.0, b = color.blue() / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    const double l = (max + min) / 2;
    // A positive delta means lightness lies strictly between 0 and 1, so the divisor is positive;
    // the clamp absorbs floating-point excess.
    const double s = delta <= 0 ? 0 : delta / (1 - std::fabs(2 * l - 1));
    return {hueOf(r, g, b, max, delta), std::clamp(s, 0.0, 1.0), l};
}

QString ColorPicker::rgbText(const QColor &color) {
    return QStringLiteral("RGB: %1, %2, %3").arg(color.red()).arg(color.green()).arg(color.blue());
}

QString ColorPicker::hsvText(const QColor &color) {
    const Hsv hsv = rgbToHsv(color);
    return QStringLiteral("HSV: %1°, %2%, %3%")
        .arg(degrees(hsv.h))
        .arg(percent(hsv.s))
        .arg(percent(hsv.v));
}

QString ColorPicker::hslText(const QColor &color) {
    const Hsl hsl = rgbToHsl(color);
    return QStringLiteral("HSL: %1°, %2%, %3%")
        .arg(degrees(hsl.h))
        .arg(percent(hsl.s))
        .arg(percent(hsl.l));
}

// ---- wheel ----

ColorWheel::ColorWheel(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("colorWheel"));
    setMinimumSize(180, 180);
    setCursor(Qt::CrossCursor);
}

void ColorWheel::setHsv(const Hsv &hsv) {
    m_hsv = {wrapTurn(hsv.h), std::clamp(hsv.s, 0.0, 1.0), std::clamp(hsv.v, 0.0, 1.0)};
    update();
}

QPointF ColorWheel::center() const {
    return QRectF(rect()).center();
}

double ColorWheel::outerRadius() const {
    // Keeps the ring 2 px inside the widget's shorter side.
    return std::min(width(), height()) / 2.0 - 2;
}

double ColorWheel::innerRadius() const {
    return outerRadius() - kRingWidth;
}

QRectF ColorWheel::squareRect() const {
    // The square is inscribed in a circle kSquareGap inside the ring. At 220 px, outer is 108 and
    // inner is 90, so half is 82 / √2, about 58, and the square is about 116 px wide.
    const double half = (innerRadius() - kSquareGap) / std::sqrt(2.0);
    const QPointF c = center();
    return {c.x() - half, c.y() - half, 2 * half, 2 * half};
}

QPointF ColorWheel::huePoint(double hue) const {
    const double radius = (outerRadius() + innerRadius()) / 2;
    const double angle = wrapTurn(hue) * kTwoPi;
    // y is negated because screen y grows downward, so hues run counter-clockwise, matching the
    // conical gradient.
    return center() + QPointF(radius * std::cos(angle), -radius * std::sin(angle));
}

QPointF ColorWheel::svPoint(double saturation, double value) const {
    const QRectF square = squareRect();
    return {square.left() + saturation * square.width(),
            square.top() + (1 - value) * square.height()};
}

void ColorWheel::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // -1 never equals a wrapped hue, so the cached square image is rebuilt on the next paint.
    m_squareHue = -1;
}

void ColorWheel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = center();
    const double outer = outerRadius();
    const double inner = innerRadius();

    // The ring: hue goes round counter-clockwise from the right.
    QConicalGradient hues(c, 0);
    for (int i = 0; i <= 6; ++i)
        hues.setColorAt(i / 6.0, ColorPicker::hsvToRgb({i / 6.0, 1, 1}));
    QPainterPath ring;
    ring.addEllipse(c, outer, outer);
    ring.addEllipse(c, inner, inner);
    painter.fillPath(ring, hues);

    // The square: the hue, whitened to the left and darkened to the bottom.
    const QRectF square = squareRect();
    // The square image depends only on hue and size, so it is regenerated only when one of them
    // changes, not on every saturation or value move.
    if (m_squareHue != m_hsv.h || m_square.size() != square.size().toSize()) {
        m_square = QImage(square.size().toSize(), QImage::Format_ARGB32_Premultiplied);
        QPainter sq(&m_square);
        const QRectF area(QPointF(0, 0), QSizeF(m_square.size()));
        sq.fillRect(area, ColorPicker::hsvToRgb({m_hsv.h, 1, 1}));
        QLinearGradient white(area.topLeft(), area.topRight());
        white.setColorAt(0, Qt::white);
        white.setColorAt(1, QColor(255, 255, 255, 0));
        sq.fillRect(area, white);
        QLinearGradient black(area.topLeft(), area.bottomLeft());
        black.setColorAt(0, QColor(0, 0, 0, 0));
        black.setColorAt(1, Qt::black);
        sq.fillRect(area, black);
        m_squareHue = m_hsv.h;
    }
    QPainterPath clip;
    clip.addRoundedRect(square, 4, 4);
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(square.topLeft(), m_square);
    painter.restore();

    // Markers: a ring on the hue, a circle on the saturation and value.
    const QColor picked = ColorPicker::hsvToRgb(m_hsv);
    painter.setBrush(ColorPicker::hsvToRgb({m_hsv.h, 1, 1}));
    painter.setPen(QPen(Qt::white, 3));
    painter.drawEllipse(huePoint(m_hsv.h), kRingWidth / 2, kRingWidth / 2);
    painter.setBrush(picked);
    // The outline is dark over light, greyish colours (value above 0.6 and saturation below 0.4)
    // and white otherwise, so the marker stays visible.
    painter.setPen(QPen(m_hsv.v > 0.6 && m_hsv.s < 0.4 ? Qt::black : Qt::white, 2));
    painter.drawEllipse(svPoint(m_hsv.s, m_hsv.v), 7, 7);
}

void ColorWheel::pick(const QPointF &pos) {
    if (m_drag == Drag::Ring) {
        const QPointF d = pos - center();
        // The exact centre gives no direction, so the hue is left as it was.
        if (d.isNull())
            return;
        m_hsv.h = wrapTurn(std::atan2(-d.y(), d.x()) / kTwoPi);
    } else if (m_drag == Drag::Square) {
        const QRectF square = squareRect();
        // Positions outside the square clamp to its edges, so dragging past it pins saturation or
        // value at 0 or 1.
        m_hsv.s = std::clamp((pos.x() - square.left()) / square.width(), 0.0, 1.0);
        m_hsv.v = std::clamp(1 - (pos.y() - square.top()) / square.height(), 0.0, 1.0);
    } else {
        // With no drag in progress, nothing changes and no signal is sent.
        return;
    }
    update();
    Q_EMIT hsvChanged(m_hsv);
}

void ColorWheel::mousePressEvent(QMouseEvent *event) {
    const QPointF pos = event->position();
    const QPointF d = pos - center();
    const double distance = std::hypot(d.x(), d.y());
    // The ring accepts presses up to 2 px outside its band and the square up to 4 px outside,
    // checked in that order; a press anywhere else starts no drag.
    if (distance >= innerRadius() - 2 && distance <= outerRadius() + 2)
        m_drag = Drag::Ring;
    else if (squareRect().adjusted(-4, -4, 4, 4).contains(pos))
        m_drag = Drag::Square;
    else
        m_drag = Drag::None;
    pick(pos);
}

void ColorWheel::mouseMoveEvent(QMouseEvent *event) {
    pick(event->position());
}

void ColorWheel::mouseReleaseEvent(QMouseEvent *event) {
    // The release position is applied before the drag ends, so the final pointer position counts.
    pick(event->position());
    m_drag = Drag::None;
}

// ---- picker ----

ColorPicker::ColorPicker(const QColor &initial, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("colorPicker"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    m_wheel = new ColorWheel(this);
    m_wheel->setFixedSize(220, 220);
    layout->addWidget(m_wheel);

    auto *numbers = new QVBoxLayout;
    numbers->setSpacing(6);
    numbers->addStretch(1);
    auto *swatchRow = new QHBoxLayout;
    m_swatch = new QWidget(this);
    m_swatch->setObjectName(QStringLiteral("colorSwatch"));
    m_swatch->setFixedSize(44, 28);
    m_hex = new QLabel(this);
    m_hex->setObjectName(QStringLiteral("colorHex"));
    m_hex->setTextInteractionFlags(Qt::TextSelectableByMouse);
    swatchRow->addWidget(m_swatch);
    swatchRow->addWidget(m_hex, 1);
    numbers->addLayout(swatchRow);
    m_rgb = new QLabel(this);
    m_rgb->setObjectName(QStringLiteral("colorRgb"));
    m_hsv = new QLabel(this);
    m_hsv->setObjectName(QStringLiteral("colorHsv"));
    m_hsl = new QLabel(this);
    m_hsl->setObjectName(QStringLiteral("colorHsl"));
    for (QLabel *label : {m_rgb, m_hsv, m_hsl}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        numbers->addWidget(label);
    }
    numbers->addStretch(1);
    layout->addLayout(numbers, 1);

    // Only changes made on the wheel emit colorChanged; setColor updates the wheel and the text
    // without it, since setHsv sends no signal.
    connect(m_wheel, &ColorWheel::hsvChanged, this, [this] {
        showNumbers();
        Q_EMIT colorChanged(color());
    });
    setColor(initial);
}

QColor ColorPicker::color() const {
    QColor c = hsvToRgb(m_wheel->hsv());
    // The wheel has no alpha, so the alpha remembered by setColor is put back on every result.
    c.setAlpha(m_alpha);
    return c;
}

void ColorPicker::setColor(const QColor &color) {
    // Alpha is saved before the conversion because the HSV form drops it.
    m_alpha = color.alpha();
    m_wheel->setHsv(rgbToHsv(color));
    showNumbers();
}

void ColorPicker::showNumbers() {
    const QColor c = color();
    // HexArgb keeps the alpha in the swatch colour, and the grey border keeps a pale or
    // transparent colour outlined.
    m_swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;"
                                           " border: 1px solid rgba(128,128,128,0.5);")
                                .arg(c.name(QColor::HexArgb)));
    m_hex->setText(QStringLiteral("#") + groupColorText(c));
    m_rgb->setText(rgbText(c));
    m_hsv->setText(hsvText(c));
    m_hsl->setText(hslText(c));
}

} // namespace vantle
