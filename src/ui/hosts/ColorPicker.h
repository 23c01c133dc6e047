#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace vantle {

// Hue, saturation and value, each from 0 to 1.
struct Hsv {
    double h = 0;
    double s = 0;
    double v = 0;
};

// Hue, saturation and lightness, each from 0 to 1.
struct Hsl {
    double h = 0;
    double s = 0;
    double l = 0;
};

// The colour area of the picker: a hue ring around a saturation-value square.
class ColorWheel : public QWidget {
    Q_OBJECT
public:
    explicit ColorWheel(QWidget *parent = nullptr);

    Hsv hsv() const { return m_hsv; }
    void setHsv(const Hsv &hsv);

    // Geometry, for painting, hit tests and tests that click.
    QPointF center() const;
    double outerRadius() const;
    double innerRadius() const;
    QRectF squareRect() const;
    // The point of the ring for a hue, and of the square for a saturation and value.
    QPointF huePoint(double hue) const;
    QPointF svPoint(double saturation, double value) const;

    QSize sizeHint() const override { return {230, 230}; }

Q_SIGNALS:
    void hsvChanged(const vantle::Hsv &hsv);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Drag { None, Ring, Square };
    void pick(const QPointF &pos);

    Hsv m_hsv;
    Drag m_drag = Drag::None;
    QImage m_square; // saturation-value square for the current hue
    double m_squareHue = -1;
};

// A colour picker of hue ring and saturation-value square with the picked colour shown as
// RGB, HSV and HSL numbers.
class ColorPicker : public QWidget {
    Q_OBJECT
public:
    explicit ColorPicker(const QColor &initial, QWidget *parent = nullptr);

    QColor color() const;
    void setColor(const QColor &color);
    ColorWheel *wheel() const { return m_wheel; }
    QLabel *rgbLabel() const { return m_rgb; }
    QLabel *hsvLabel() const { return m_hsv; }
    QLabel *hslLabel() const { return m_hsl; }

    // Conversions between the models, all components from 0 to 1 (hue as a turn).
    static QColor hsvToRgb(const Hsv &hsv);
    static Hsv rgbToHsv(const QColor &color);
    static Hsl rgbToHsl(const QColor &color);
    // The label texts for a colour.
    static QString rgbText(const QColor &color);
    static QString hsvText(const QColor &color);
    static QString hslText(const QColor &color);

Q_SIGNALS:
    void colorChanged(const QColor &color);

private:
    void showNumbers();

    ColorWheel *m_wheel;
    QWidget *m_swatch;
    QLabel *m_hex;
    QLabel *m_rgb;
    QLabel *m_hsv;
    QLabel *m_hsl;
    int m_alpha = 255;
};

// A group colour as stored: eight upper-case hexadecimal digits AARRGGBB without "#".
QString groupColorText(const QColor &color);
// A stored group colour read as a hexadecimal ARGB number; fallback when it is not one.
QColor groupColor(const QString &text, const QColor &fallback);

} // namespace vantle
