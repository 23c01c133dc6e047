#pragma once

// Outgoing e-mail through the SMTP relay the administrator configures (libcurl). The relay is
// reached over TLS, either from the start (smtps://) or by STARTTLS, which is then required;
// only a relay on this machine may be spoken to in plain text. The relay's user name and
// password come from the environment or a file, never from the command line, and are never
// logged.

#include <QString>
#include <optional>

namespace vantle::server {

struct SmtpSettings {
    QString url;  // smtp://HOST:PORT or smtps://HOST:PORT; empty: no relay
    QString from; // the sender address
    QString user;
    QString password;
};

class Mailer final {
public:
    explicit Mailer(SmtpSettings settings)
        : m_settings(std::move(settings)) {}

    bool configured() const { return !m_settings.url.isEmpty(); }

    // Sends one plain-text mail; on failure the error says why (never with a secret in it).
    std::optional<QString> send(const QString &to, const QString &subject,
                                const QString &body) const;

    // Checks --smtp-url: the scheme, a host, and TLS unless the host is this machine.
    static std::optional<QString> checkUrl(const QString &url);
    // Once, before any thread sends.
    static void globalInit();

private:
    SmtpSettings m_settings;
};

} // namespace vantle::server
