#pragma once

// Accounts: e-mail codes, registration, sign-in, the account record, password and e-mail
// changes, and the tokens that prove a sign-in. The record sent to clients never carries the
// password or its hash ("pwd" is always null).

#include "HttpMessage.h"
#include "ServerOptions.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace vantle::server {

class AccountHandlers final {
public:
    // accounts.status
    static constexpr int kActive = 0;
    static constexpr int kDisabled = 1;

    explicit AccountHandlers(const ServerOptions &options)
        : m_options(options) {}

    void emailCode(const HttpRequest &req, HttpResponse &res) const;
    void registerAccount(const HttpRequest &req, HttpResponse &res) const;
    void login(const HttpRequest &req, HttpResponse &res) const;
    void userInfo(const HttpRequest &req, HttpResponse &res, qint64 accountId) const;
    void updatePassword(const HttpRequest &req, HttpResponse &res) const;
    void updateEmail(const HttpRequest &req, HttpResponse &res) const;

    // The account whose token the request carries in "itoken", refreshing the token's idle
    // time; none when the header is missing, unknown or expired.
    std::optional<qint64> authenticate(const HttpRequest &req) const;

    // Checks and stores a new account; on failure the message says why.
    static std::optional<QString> createAccount(const QString &name, const QString &email,
                                                const QString &password, const QString &regIp,
                                                const QString &source);

private:
    std::optional<QJsonObject> accountRecord(qint64 accountId, const QString &token) const;

    ServerOptions m_options;
};

} // namespace vantle::server
