/*
 * Fetches pictures over HTTP(S) through one shared network manager, decodes them, then scales and
 * optionally blurs them for a NetworkPicture. load() checks the address, uses a cached decoded
 * image when there is one, and otherwise starts a request bounded by a timer and a byte limit. The
 * reply's finished handler decodes the bytes and caches the unscaled image. It hands the image
 * back only if the widget still exists and still wants that address. setPicture and setFailed
 * update the state and emit loaded or failed, and paintEvent draws the result centred inside a
 * rounded clip.
 */
#include "NetworkPicture.h"

#include "http/ServerSettings.h"

#include <QApplication>
#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QTimer>
#include <cmath>
#include <vector>

namespace vantle {

namespace {

// At this many images the whole cache is emptied before the next insertion, not trimmed entry by
// entry.
constexpr qsizetype kCacheEntries = 64;

QNetworkAccessManager &pictureClient() {
    // The manager is owned by the application object; if it is deleted, the QPointer goes null and
    // the next call makes a new one.
    static QPointer<QNetworkAccessManager> client;
    if (!client)
        client = new QNetworkAccessManager(QCoreApplication::instance());
    return *client;
}

// Loaded pictures by address, as they arrived (before scaling).
QHash<QString, QImage> &pictureCache() {
    static QHash<QString, QImage> cache;
    return cache;
}

bool looksLikeSvg(const QByteArray &bytes) {
    // Only the first 512 bytes are checked, trimmed and lowercased. An XML prolog, or any <svg tag
    // there, sends the bytes to the SVG renderer.
    const QByteArray start = bytes.left(512).trimmed().toLower();
    return start.startsWith("<?xml") || start.startsWith("<svg") || start.contains("<svg");
}

} // namespace

QImage decodePicture(const QByteArray &bytes, QSize size, int maxSide) {
    if (looksLikeSvg(bytes)) {
        QSvgRenderer renderer(bytes);
        if (!renderer.isValid())
            return {};
        // SVG has no pixel size to bound, so it is drawn at twice the requested size, keeping its
        // aspect ratio within that area.
        QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&painter);
        return image;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The announced size is checked before decoding, so an image claiming more than maxSide pixels
    // a side (4096 by default) is refused without its pixels being allocated. A format that
    // announces no valid size is refused too.
    const QSize announced = reader.size();
    if (!announced.isValid() || announced.width() > maxSide || announced.height() > maxSide)
        return {};
    return reader.read();
}

QImage gaussianBlur(const QImage &source, double sigma) {
    if (source.isNull() || sigma <= 0)
        return source;
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The kernel spans three sigma on each side. Sigma 1.5 gives radius ceil(4.5) = 5 and 11
    // weights, which are then normalised to sum to 1.
    const int radius = int(std::ceil(sigma * 3));
    std::vector<double> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[size_t(i + radius)];
    }
    for (double &k : kernel)
        k /= sum;
    const int w = image.width();
    const int h = image.height();
    QImage pass(w, h, QImage::Format_ARGB32_Premultiplied);
    // Convolves one row or column through accessors, clamping each index so that edge pixels
    // repeat. Channels are summed premultiplied, so fully transparent pixels add no colour to
    // their neighbours.
    auto blurLine = [&](auto pixelAt, auto store, int length) {
        for (int x = 0; x < length; ++x) {
            double channel[4] = {0, 0, 0, 0};
            for (int k = -radius; k <= radius; ++k) {
                const QRgb p = pixelAt(qBound(0, x + k, length - 1));
                const double weight = kernel[size_t(k + radius)];
                channel[0] += qAlpha(p) * weight;
                channel[1] += qRed(p) * weight;
                channel[2] += qGreen(p) * weight;
                channel[3] += qBlue(p) * weight;
            }
            store(x, qRgba(int(channel[1] + 0.5), int(channel[2] + 0.5), int(channel[3] + 0.5),
                           int(channel[0] + 0.5)));
        }
    };
    // A horizontal pass from image into pass, then a vertical pass from pass back into image. Two
    // 1-D Gaussian passes give the 2-D blur.
    for (int y = 0; y < h; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(pass.scanLine(y));
        blurLine([in](int x) { return in[x]; }, [out](int x, QRgb v) { out[x] = v; }, w);
    }
    for (int x = 0; x < w; ++x) {
        blurLine([&pass, x](int y) { return reinterpret_cast<const QRgb *>(pass.constScanLine(y))[x]; },
                 [&image, x](int y, QRgb v) { reinterpret_cast<QRgb *>(image.scanLine(y))[x] = v; },
                 h);
    }
    return image;
}

NetworkPicture::NetworkPicture(QSize size, Look look, QWidget *parent)
    : QWidget(parent), m_look(look) {
    setFixedSize(size);
}

void NetworkPicture::clearConnections() {
    pictureClient().clearConnectionCache();
}

void NetworkPicture::load(const QString &address) {
    m_source = address.trimmed();
    m_image = QImage();
    m_failed = false;
    update();
    const Result<QUrl> url = ServerSettings::checkWebUrl(m_source);
    if (!url) {
        setFailed(url.error());
        return;
    }
    // A cached image skips the network entirely; only successful loads are ever cached.
    if (const auto cached = pictureCache().constFind(m_source); cached != pictureCache().cend()) {
        setPicture(*cached);
        return;
    }
    QNetworkRequest request(*url);
    // This policy refuses a redirect from https to http, and at most five redirects are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = pictureClient().get(request);
    // The timer is the reply's child, so it goes with the reply. On timeout it stores a reason in
    // vantleWhy before aborting, so the finished handler reports that reason rather than the
    // generic abort error.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [reply] {
        reply->setProperty("vantleWhy", QStringLiteral("The picture did not arrive in time."));
        reply->abort();
    });
    limit->start(kTimeout);
    // Aborts as soon as either the bytes received so far or the announced total pass kMaxBytes (4
    // MiB).
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxBytes || total > kMaxBytes) {
            reply->setProperty("vantleWhy", QStringLiteral("The picture is too large."));
            reply->abort();
        }
    });
    // The handler holds a QPointer and copies of the source and size, because the widget may be
    // deleted, or asked for another address, before the reply finishes.
    QPointer<NetworkPicture> self(this);
    const QString source = m_source;
    const QSize size = this->size();
    connect(reply, &QNetworkReply::finished, reply, [self, reply, source, size] {
        reply->deleteLater();
        QString why = reply->property("vantleWhy").toString();
        QImage image;
        if (why.isEmpty() && reply->error() != QNetworkReply::NoError)
            why = reply->errorString();
        if (why.isEmpty()) {
            // At most kMaxBytes bytes reach the decoder, even if more arrived before the progress
            // check aborted.
            image = decodePicture(reply->read(kMaxBytes + 1).left(kMaxBytes), size);
            if (image.isNull())
                why = QStringLiteral("The picture cannot be read.");
        }
        if (!why.isEmpty()) {
            if (self && self->m_source == source)
                self->setFailed(why);
            return;
        }
        if (pictureCache().size() >= kCacheEntries)
            pictureCache().clear();
        // The image is cached even if the widget is gone, so the next widget showing this address
        // skips the download.
        pictureCache().insert(source, image);
        if (self && self->m_source == source)
            self->setPicture(image);
    });
}

void NetworkPicture::setPicture(const QImage &picture) {
    const qreal ratio = devicePixelRatioF();
    // Scaling to size × ratio keeps the picture sharp: a 200×100 widget at ratio 2 gets at most
    // 400×200 pixels.
    QImage scaled = picture.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (m_look.blurSigma > 0)
        scaled = gaussianBlur(scaled, m_look.blurSigma * ratio);
    scaled.setDevicePixelRatio(ratio);
    m_image = scaled;
    m_failed = false;
    update();
    Q_EMIT loaded();
}

void NetworkPicture::setFailed(const QString &why) {
    m_failed = true;
    update();
    Q_EMIT failed(why);
}

void NetworkPicture::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_look.radius, m_look.radius);
    painter.setClipPath(clip);
    if (m_image.isNull()) {
        // The translucent grey fill stands in while a picture is loading and after a failure.
        painter.fillRect(rect(), QColor(128, 128, 128, 40));
        return;
    }
    // deviceIndependentSize divides by the ratio set in setPicture, so centring is in logical
    // pixels. KeepAspectRatio may leave empty bands on two sides.
    const QSizeF drawn = m_image.deviceIndependentSize();
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2,
                        drawn.width(), drawn.height());
    painter.drawImage(target, m_image);
    if (m_look.whiteVeil > 0)
        painter.fillRect(target, QColor(255, 255, 255, int(255 * m_look.whiteVeil)));
}

} // namespace vantle
