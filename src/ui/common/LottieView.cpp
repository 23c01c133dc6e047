/*
 * Loads a Lottie animation with rlottie once, at construction, and plays it through a timer that
 * only runs while the widget is shown. Each tick moves the frame counter on and asks for a
 * repaint. paintEvent renders the current frame into a cached premultiplied ARGB image at the
 * screen's pixel density, and renders again only when the frame or the image size changes. A file
 * that cannot be read or parsed leaves the widget blank and is logged.
 */
#include "LottieView.h"

#include "util/ErrorLog.h"

#include <QFile>
#include <QPainter>
#include <cmath>
#include <rlottie.h>

namespace vantle {

LottieView::LottieView(const QString &path, QSize size, QWidget *parent)
    : QWidget(parent)
    , m_path(path)
    , m_size(size) {
    setFixedSize(size);
    setAttribute(Qt::WA_TranslucentBackground);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray json = file.readAll();
        // The key names the animation in rlottie's cache; none is kept, so any key will do.
        m_animation = rlottie::Animation::loadFromData(json.toStdString(), path.toStdString(), "");
    }
    if (!m_animation) {
        logErrorToFile(QStringLiteral("animation %1 could not be read").arg(path));
        return;
    }
    // A file that reports no frame rate plays at 30 frames a second. At 25 fps the interval is 40
    // ms; at 60 fps, 1000/60 rounds to 17 ms.
    const double rate = m_animation->frameRate() > 0 ? m_animation->frameRate() : 30;
    m_timer.setInterval(int(std::lround(1000.0 / rate)));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The max with 1 keeps the modulo from dividing by zero when the animation reports no
        // frames.
        m_frame = (m_frame + 1) % std::max<size_t>(1, m_animation->totalFrame());
        update();
    });
}

LottieView::~LottieView() = default;

size_t LottieView::frameCount() const {
    return m_animation ? m_animation->totalFrame() : 0;
}

void LottieView::showEvent(QShowEvent *) {
    if (m_animation)
        m_timer.start();
}

void LottieView::hideEvent(QHideEvent *) {
    m_timer.stop();
}

void LottieView::paintEvent(QPaintEvent *) {
    if (!m_animation)
        return;
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_image.size() != pixels) {
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // size_t(-1) marks the new image as holding no frame, so the current frame is rendered
        // even if its number has not changed.
        m_rendered = size_t(-1);
    }
    if (m_rendered != m_frame) {
        m_image.fill(Qt::transparent);
        rlottie::Surface surface(reinterpret_cast<uint32_t *>(m_image.bits()), size_t(pixels.width()),
                                 size_t(pixels.height()), size_t(m_image.bytesPerLine()));
        m_animation->renderSync(m_frame, surface);
        m_rendered = m_frame;
    }
    // With the ratio set, QPainter draws the image at the widget's logical size rather than at its
    // pixel size.
    m_image.setDevicePixelRatio(ratio);
    QPainter(this).drawImage(QPoint(0, 0), m_image);
}

} // namespace vantle
