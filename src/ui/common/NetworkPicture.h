#pragma once

// A picture loaded from an http or https address, drawn scaled into the widget with rounded
// corners, optionally blurred and under a white veil. Loading never blocks: the bytes arrive in
// the background, bounded in size and time, and a loaded picture is kept for the next widget
// that shows the same address. SVG and the usual raster formats are read.

#include <QImage>
#include <QString>
#include <QWidget>
#include <chrono>

namespace vantle {

class NetworkPicture : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBytes = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kTimeout{15000};
    static constexpr int kMaxSide = 4096;

    struct Look {
        int radius = 0;
        double blurSigma = 0;   // 0: sharp
        double whiteVeil = 0;   // opacity of a white layer over the picture
    };

    NetworkPicture(QSize size, Look look, QWidget *parent = nullptr);

    // Closes the idle connections kept for the next pictures.
    static void clearConnections();

    // Starts loading; an address that is not http or https shows nothing and counts as failed.
    void load(const QString &address);

    QString source() const { return m_source; }
    bool isLoaded() const { return !m_image.isNull(); }
    bool hasFailed() const { return m_failed; }
    // The picture as drawn (scaled, blurred), without the corners and the veil.
    QImage shown() const { return m_image; }
    const Look &look() const { return m_look; }

Q_SIGNALS:
    void loaded();
    void failed(const QString &why);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setPicture(const QImage &picture);
    void setFailed(const QString &why);

    Look m_look;
    QString m_source;
    QImage m_image;
    bool m_failed = false;
};

// A Gaussian blur of the image with the given sigma (in pixels), edges extended.
QImage gaussianBlur(const QImage &image, double sigma);

// Reads picture bytes: SVG (rendered at size) or a raster format no larger than maxSide a side.
QImage decodePicture(const QByteArray &bytes, QSize size, int maxSide = NetworkPicture::kMaxSide);

} // namespace vantle
