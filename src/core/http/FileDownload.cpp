/*
 * Fetches one https file in two requests, all run on the caller's network client. A HEAD request
 * first checks the announced size. A GET then streams the body into a new owner-only temporary
 * folder, counting and hashing each chunk as it is written. ReplyEnd suspends the coroutine until
 * each reply ends. watchReply and endReply abort stalled or oversized transfers and tag the reply
 * with their reason. replyFailure turns a finished reply into an error text whose prefix
 * downloadFailureKind can classify. The folder is kept only when every check passes.
 */
#include "FileDownload.h"

#include "ServerSettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <coroutine>
#include <memory>

namespace vantle {

namespace {

constexpr int kMaxNameLength = 100;
constexpr int kMaxRedirects = 5;

// Waits until a reply finishes or is destroyed, resuming from the event loop with the
// application as context (a reply deleted with its client takes a queued resume with it).
struct ReplyEnd {
    // Null or already finished means no suspension at all.
    QNetworkReply *reply;

    bool await_ready() const { return !reply || reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) {
        // Shared by both connections, so whichever of finished or destroyed fires first resumes
        // the coroutine, and the second does nothing.
        auto resumed = std::make_shared<bool>(false);
        auto resume = [awaiting, resumed] {
            if (std::exchange(*resumed, true))
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [awaiting] { awaiting.resume(); },
                Qt::QueuedConnection);
        };
        QObject::connect(reply, &QNetworkReply::finished, QCoreApplication::instance(), resume,
                         Qt::DirectConnection);
        QObject::connect(reply, &QObject::destroyed, QCoreApplication::instance(), resume,
                         Qt::DirectConnection);
    }
    void await_resume() const {}
};

// Why a reply was ended by us; empty when it was not.
constexpr const char *kEndedBecause = "vantleEndedBecause";

// Only the first reason is kept, so a later abort cannot overwrite it. replyFailure reports this
// text ahead of the cancellation error that abort() produces.
void endReply(QNetworkReply *reply, const QString &why) {
    if (reply->property(kEndedBecause).toString().isEmpty())
        reply->setProperty(kEndedBecause, why);
    reply->abort();
}

// The connection limit until the first byte moves, then the quiet limit after every byte.
void watchReply(QNetworkReply *reply, const DownloadLimits &limits) {
    // Parented to the reply, so the timer is deleted with it.
    auto *quiet = new QTimer(reply);
    quiet->setSingleShot(true);
    // Every sign of movement restarts the timer with only the quiet limit.
    const auto moved = [quiet, limit = limits.quietTimeout] { quiet->start(limit); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, quiet, moved);
    QObject::connect(reply, &QNetworkReply::downloadProgress, quiet, moved);
    QObject::connect(reply, &QNetworkReply::readyRead, quiet, moved);
    QObject::connect(reply, &QNetworkReply::finished, quiet, [quiet] { quiet->stop(); });
    QObject::connect(quiet, &QTimer::timeout, reply, [reply, limits] {
        endReply(reply, QStringLiteral("The download stalled: nothing arrived for %1 ms.")
                            .arg((limits.connectTimeout + limits.quietTimeout).count()));
    });
    // The first wait allows both limits together: 5000 + 30000 = 35000 ms with the defaults.
    quiet->start(limits.connectTimeout + limits.quietTimeout);
}

QNetworkRequest requestFor(const QUrl &url) {
    QNetworkRequest request(url);
    // Redirects only to https addresses, a few at most.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    return request;
}

// The reply's failure, or an empty text when it ended well.
constexpr const char *kCertificateFailure = "The server's certificate is not trusted: ";
constexpr const char *kChecksumFailure = "The downloaded file's SHA-256 ";
constexpr const char *kTooLargeFailure = "The file is larger than ";

// Checked in this order because our own reason must win over the cancellation error, and the
// certificate case needs its prefix. Then comes any other network error, then a status outside 200
// to 299. Last is a final address, after redirects, that is no longer https.
QString replyFailure(QNetworkReply *reply) {
    if (!reply)
        return QStringLiteral("The download was dropped.");
    const QString ended = reply->property(kEndedBecause).toString();
    if (!ended.isEmpty())
        return ended;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        return QLatin1String(kCertificateFailure) + reply->errorString();
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    if (status < 200 || status > 299)
        return QStringLiteral("The server answered with HTTP status %1.").arg(status);
    if (reply->url().scheme() != QLatin1String("https"))
        return QStringLiteral("The download was redirected away from https.");
    return {};
}

} // namespace

// Works only because each failure text is built starting with one of these prefix constants.
DownloadFailure downloadFailureKind(const QString &error) {
    if (error.startsWith(QLatin1String(kChecksumFailure)))
        return DownloadFailure::Checksum;
    if (error.startsWith(QLatin1String(kCertificateFailure)))
        return DownloadFailure::Certificate;
    if (error.startsWith(QLatin1String(kTooLargeFailure)))
        return DownloadFailure::TooLarge;
    return DownloadFailure::Network;
}

QString safeDownloadName(const QUrl &url) {
    // The segment is taken while still percent-encoded, so an encoded %2F stays inside it.
    // Example: "/f/..%2Fetc%2Fpasswd" gives "..%2Fetc%2Fpasswd". Decoding then gives
    // "../etc/passwd", and the section below gives "passwd".
    const QString encoded = url.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1);
    QString name = QUrl::fromPercentEncoding(encoded.toUtf8());
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    name = name.section(separators, -1);
    QString safe;
    for (const QChar c : std::as_const(name)) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                             c == QLatin1Char('.') || c == QLatin1Char('_') ||
                             c == QLatin1Char('-') || c == QLatin1Char('+');
        // Each disallowed character becomes "_" instead of being removed. Example: "my file
        // (1).zip" becomes "my_file__1_.zip".
        safe += allowed ? c : QLatin1Char('_');
    }
    // Repeated until no pair is left: "a...b" becomes "a..b", then "a.b".
    while (safe.contains(QLatin1String("..")))
        safe.replace(QLatin1String(".."), QLatin1String("."));
    while (!safe.isEmpty() && (safe.front() == QLatin1Char('.') || safe.front() == QLatin1Char('-')))
        safe.remove(0, 1);
    if (safe.size() > kMaxNameLength)
        safe = safe.right(kMaxNameLength); // keeps the extension
    // Cutting to the last 100 characters can expose a new leading dot or dash, so the strip is
    // repeated.
    while (!safe.isEmpty() && (safe.front() == QLatin1Char('.') || safe.front() == QLatin1Char('-')))
        safe.remove(0, 1);
    return safe.isEmpty() ? QStringLiteral("download") : safe;
}

QCoro::Task<Result<QString>> downloadToPrivateFolder(QNetworkAccessManager *client,
                                                     DownloadRequest request) {
    const Result<QUrl> checked = ServerSettings::checkWebUrl(request.address, true);
    if (!checked)
        co_return fail(checked.error());
    const QUrl url = *checked;
    // Normalised, so upper-case digits and surrounding spaces compare equal to the lower-case hex
    // of the computed hash.
    const QString expected = request.sha256.trimmed().toLower();
    static const QRegularExpression sha256Form(QStringLiteral("^[0-9a-f]{64}$"));
    if (!expected.isEmpty() && !sha256Form.match(expected).hasMatch())
        co_return fail(QStringLiteral("The expected SHA-256 is not 64 hexadecimal digits."));
    if (!client)
        co_return fail(QStringLiteral("No network client."));
    // The coroutine suspends below, so the client is rechecked through this pointer before it is
    // used again.
    QPointer<QNetworkAccessManager> network(client);

    // The size first, so that an oversized file is refused before a byte of it is stored.
    QPointer<QNetworkReply> head = network->head(requestFor(url));
    watchReply(head, request.limits);
    ReplyEnd headEnd{head.data()};
    co_await headEnd;
    // A reply destroyed while waiting yields a failure here. That is why head is known to be
    // non-null when its header is read below, since deleteLater only deletes later.
    QString failure = replyFailure(head);
    if (head)
        head->deleteLater();
    if (!failure.isEmpty())
        co_return fail(failure);
    // A missing Content-Length reads as 0 and passes. The GET loop still enforces the limit.
    const qint64 announced = head->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > request.limits.maxBytes)
        co_return fail((QLatin1String(kTooLargeFailure) + QStringLiteral("%1 bytes."))
                           .arg(request.limits.maxBytes));
    if (!network)
        co_return fail(QStringLiteral("The download was dropped."));

    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QLatin1String(kDownloadFolderPattern)));
    if (!folder.isValid())
        co_return fail(QStringLiteral("Cannot make a download folder: ") + folder.errorString());
    // Owner-only access on the folder, as kDownloadFolderPattern promises.
    QFile::setPermissions(folder.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(folder.filePath(safeDownloadName(url)));
    // NewOnly refuses an existing file rather than overwriting it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        co_return fail(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    QPointer<QNetworkReply> reply = network->get(requestFor(url));
    watchReply(reply, request.limits);
    const qint64 maxBytes = request.limits.maxBytes;
    // Captures the coroutine's locals by reference. This is valid only while the frame lives,
    // which is why the reply is disconnected before the coroutine goes on.
    auto drain = [&] {
        while (reply && reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(64 * 1024);
            if (chunk.isEmpty())
                break;
            received += chunk.size();
            if (received > maxBytes) {
                // Stops at the first chunk past the limit, so at most one chunk beyond maxBytes is
                // read, and that chunk is not written.
                endReply(reply, (QLatin1String(kTooLargeFailure) + QStringLiteral("%1 bytes.")).arg(maxBytes));
                return;
            }
            if (file.write(chunk) != chunk.size()) {
                endReply(reply, QStringLiteral("Cannot write %1: %2")
                                    .arg(file.fileName(), file.errorString()));
                return;
            }
            hash.addData(chunk);
        }
    };
    // The reply is the context, so these handlers go away when it is destroyed.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    const auto progress = request.onProgress;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [progress](qint64 bytes, qint64 total) {
                         // Skipped when the total is unknown, which Qt reports as -1.
                         if (progress && total > 0)
                             progress(bytes, total);
                     });
    ReplyEnd getEnd{reply.data()};
    co_await getEnd;
    // Bytes that arrived with the end are read here, unless we aborted the reply ourselves.
    if (reply && reply->property(kEndedBecause).toString().isEmpty())
        drain();
    failure = replyFailure(reply);
    if (reply) {
        // Drops the drain and progress handlers before the reply's deferred deletion.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->deleteLater();
    }
    if (failure.isEmpty() && !file.flush())
        failure = QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString());
    file.close();
    if (failure.isEmpty() && !expected.isEmpty()) {
        const QString actual = QString::fromLatin1(hash.result().toHex());
        // Compared only after a clean transfer, so a network failure is never reported as a
        // checksum mismatch.
        if (actual != expected)
            failure = (QLatin1String(kChecksumFailure) + QStringLiteral("%1 is not the published %2."))
                          .arg(actual, expected);
    }
    // The QTemporaryDir destructor removes the folder together with the partial file.
    if (!failure.isEmpty())
        co_return fail(failure); // the folder goes with its file
    // From here the folder and file outlive this function; the caller owns removing them.
    folder.setAutoRemove(false);
    co_return file.fileName();
}

} // namespace vantle
