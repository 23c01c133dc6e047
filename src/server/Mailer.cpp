/*
 * Sends one plain-text mail through libcurl's SMTP support. send first checks both addresses with
 * plainAddress, then builds the whole message once with message. It hands the message to libcurl
 * through readPayload, which copies it out piece by piece from a Payload whose offset remembers
 * how far it got. checkUrl is a separate check of the configured URL's shape. globalInit runs
 * libcurl's global setup, which must happen once before any thread sends.
 */
#include "Mailer.h"

#include "Secrets.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>
#include <cstring>
#include <curl/curl.h>
#include <memory>

namespace vantle::server {

namespace {

// Limits for reaching the relay and for the whole transfer, in seconds, so a stalled relay holds a
// request thread for at most 30 seconds.
constexpr long kConnectSeconds = 10;
constexpr long kTotalSeconds = 30;

bool isLoopback(const QString &host) {
    // Only the textual loopback forms count: "localhost", "::1" and dotted addresses starting with
    // 127. Any other name still needs TLS, even one that leads to this machine.
    static const QRegularExpression loopbackV4(QStringLiteral("^127\\.\\d+\\.\\d+\\.\\d+$"));
    return host == QLatin1String("localhost") || host == QLatin1String("::1") ||
           loopbackV4.match(host).hasMatch();
}

// An address that can stand in a header and in RCPT TO as it is: no spaces, controls, angle
// brackets, commas or quotes, which could add recipients or headers.
bool plainAddress(const QString &address) {
    // Both sides of the '@' must be non-empty, and the text after the final '@' may hold no
    // further '@'.
    static const QRegularExpression shape(QStringLiteral("^[^\\s<>,;:\"()\\[\\]\\\\]+@[^\\s<>,;:"
                                                         "\"()\\[\\]\\\\@]+$"));
    return shape.match(address).hasMatch();
}

struct Payload {
    QByteArray bytes;
    qsizetype offset = 0;
};

// libcurl calls this until it returns 0, which ends the upload. Each call copies at most
// size*count bytes starting at offset and then advances offset, so each byte of the message is
// handed over once.
size_t readPayload(char *buffer, size_t size, size_t count, void *user) {
    auto *payload = static_cast<Payload *>(user);
    const size_t room = size * count;
    const size_t left = size_t(payload->bytes.size() - payload->offset);
    const size_t n = std::min(room, left);
    std::memcpy(buffer, payload->bytes.constData() + payload->offset, n);
    payload->offset += qsizetype(n);
    return n;
}

QByteArray message(const QString &from, const QString &to, const QString &subject,
                   const QString &body) {
    // The Message-ID's domain is the sender's text after its first '@'.
    const QString domain = from.section(QLatin1Char('@'), 1);
    QString text = body;
    // Normalizing in two steps turns every CRLF and every bare LF into a single CRLF, so
    // "a\r\nb\nc" becomes "a\r\nb\r\nc" with no doubled CR.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QByteArray out;
    out += "Date: " + QDateTime::currentDateTimeUtc().toString(Qt::RFC2822Date).toUtf8() + "\r\n";
    out += "From: " + from.toUtf8() + "\r\n";
    out += "To: " + to.toUtf8() + "\r\n";
    // The 16 random bytes give 32 hex characters before the '@'.
    out += "Message-ID: <" + Secrets::randomBytes(16).toHex() + "@" + domain.toUtf8() + ">\r\n";
    out += "Subject: " + subject.toUtf8() + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    out += text.toUtf8();
    // Makes sure the message ends on a line end even when the body does not.
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

} // namespace

void Mailer::globalInit() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

std::optional<QString> Mailer::checkUrl(const QString &value) {
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("smtp") && scheme != QLatin1String("smtps")) ||
        !url.userInfo().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return QStringLiteral("--smtp-url wants smtp://HOST:PORT or smtps://HOST:PORT "
                              "(the user and password come from the environment or a file)");
    return std::nullopt;
}

std::optional<QString> Mailer::send(const QString &to, const QString &subject,
                                    const QString &body) const {
    if (!configured())
        return QStringLiteral("no SMTP relay is configured");
    // Both addresses are checked before libcurl is touched, because they go as they are into the
    // envelope and into the To and From headers.
    if (!plainAddress(to) || !plainAddress(m_settings.from))
        return QStringLiteral("the address cannot be used in a mail");
    const QUrl url(m_settings.url);
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return QStringLiteral("libcurl could not start");
    // These byte arrays, the recipient list and the payload are locals that stay alive until
    // curl_easy_perform below has read them.
    const QByteArray urlBytes = m_settings.url.toUtf8();
    const QByteArray fromBytes = "<" + m_settings.from.toUtf8() + ">";
    const QByteArray toBytes = "<" + to.toUtf8() + ">";
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(
        curl_slist_append(nullptr, toBytes.constData()), curl_slist_free_all);
    Payload payload{message(m_settings.from, to, subject, body)};

    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    // Limits the transfer to SMTP and SMTPS whatever the URL names.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Plain text only to a relay on this machine; elsewhere STARTTLS must succeed.
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     isLoopback(url.host()) ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
    // Without a user name no login is attempted, and the password is left unset as well.
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, fromBytes.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readPayload);
    curl_easy_setopt(c, CURLOPT_READDATA, &payload);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L); // request threads; no SIGALRM
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kTotalSeconds);
    const CURLcode result = curl_easy_perform(c);
    // The error names only the relay's host and libcurl's reason, never the user name or password.
    if (result != CURLE_OK)
        return QStringLiteral("the SMTP relay %1 refused or failed: %2")
            .arg(url.host(), QString::fromUtf8(curl_easy_strerror(result)));
    return std::nullopt;
}

} // namespace vantle::server
