/*
 * Serves the account endpoints: mailing e-mail codes, registering, signing in, reading the
 * signed-in account, changing a password or an address, and resolving a request's token. Each
 * handler reads its fields, validates them with the local check helpers and answers through Reply.
 * Rows live in the accounts, email_codes and tokens tables, reached through Database::run, and
 * RateLimiter keeps counters under prefixed keys. Proof of an address is checkCode followed by
 * consumeCode, which marks the code used only if no other request did first. Codes and tokens are
 * stored only as Secrets hashes.
 */
#include "AccountHandlers.h"

#include "Database.h"
#include "Mailer.h"
#include "RateLimiter.h"
#include "Reply.h"
#include "Secrets.h"

#include <QLoggingCategory>
#include <QThread>
#include <algorithm>
#include <cstdio>

Q_LOGGING_CATEGORY(lcAccounts, "vantle.server.accounts")

namespace vantle::server {

namespace {

// Seconds a code stays valid: ten minutes, a figure the mail text quotes.
constexpr qint64 kCodeLifetime = 10 * 60;
// Wrong guesses a code survives; checkCode refuses it once attempts reaches this.
constexpr int kCodeAttempts = 5;
// Seconds over which sign-in attempts and failures are counted.
constexpr qint64 kLoginWindow = 15 * 60;
// Failed sign-ins in a window: one name from one client strictly; one client over every name
// strictly; one name from anywhere only slows further attempts, so that nobody else's guesses
// can lock its owner out.
constexpr int kLoginFailuresPerPair = 10;
// Attempts from one client over all names before it is refused for the window.
constexpr int kLoginFailuresPerClient = 50;
// Verified failures on one name, from any client, after which every attempt on it waits before
// checking.
constexpr int kLoginFailuresBeforeDelay = 10;
// Upper bound of that wait, in milliseconds.
constexpr int kMaxLoginDelayMs = 3000;
// Seconds between last_used writes for a token, so busy clients do not cause a write on every
// request.
constexpr qint64 kTokenRefreshAfter = 60;

// Comparison key for names and addresses: trimmed and case-folded, so " Bob" and "bob" give the
// same key. This is the value stored in name_key and email_key.
QString key(const QString &text) {
    return text.trimmed().toCaseFolded();
}

// True if any character is a control or format character; the format category covers invisible
// marks such as zero-width joiners and direction marks.
bool hasControl(const QString &text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    return false;
}

// Returns a message for an unacceptable name, or nullopt. A name is 2 to 32 UTF-16 units, has no
// control or format characters and no outer blanks, and has no '@', because login treats any name
// with '@' as an address.
std::optional<QString> checkName(const QString &name) {
    if (name.size() < 2 || name.size() > 32)
        return QStringLiteral("用户名须为 2 到 32 个字符。");
    if (name.contains(QLatin1Char('@')) || hasControl(name) || name != name.trimmed())
        return QStringLiteral(
            "The user name may not contain \"@\", control characters or outer spaces.");
    return std::nullopt;
}

std::optional<QString> checkEmail(const QString &email) {
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    const bool shaped = email.size() <= 254 && at > 0 &&
                        at == email.lastIndexOf(QLatin1Char('@')) &&
                        email.indexOf(QLatin1Char('.'), at) > at + 1 && !email.endsWith('.') &&
                        !hasControl(email) && !email.contains(QLatin1Char(' '));
    if (!shaped)
        return QStringLiteral("邮箱地址无效。");
    return std::nullopt;
}

// Checks length only, counted in UTF-16 units: 8 to 256.
std::optional<QString> checkPassword(const QString &password) {
    if (password.size() < 8)
        return QStringLiteral("密码至少需要 8 个字符。");
    if (password.size() > 256)
        return QStringLiteral("密码最多 256 个字符。");
    return std::nullopt;
}

// Account id for an address key; nullopt when no row matches or the query fails.
std::optional<qint64> accountByEmail(const QString &emailKey) {
    auto query =
        Database::run(QStringLiteral("SELECT id FROM accounts WHERE email_key = ?"), {emailKey});
    if (query && query->next())
        return query->value(0).toLongLong();
    return std::nullopt;
}

// column is pasted into the SQL text, so callers pass only literal column names; the value is
// bound. A failed query also reads as false.
bool exists(const char *column, const QString &value) {
    auto query = Database::run(
        QStringLiteral("SELECT 1 FROM accounts WHERE %1 = ?").arg(QLatin1String(column)), {value});
    return query && query->next();
}

// Checks a code against the newest live code of the address. Wrong guesses count against that
// code; after a few it is dead. On success the code's row id is returned for consumeCode.
std::optional<qint64> checkCode(const QString &emailKey, const QString &code, QString &error) {
    // Only the newest unused, unexpired code of the address counts. An older code still within its
    // lifetime is therefore refused once a newer one has been issued.
    auto query =
        Database::run(QStringLiteral("SELECT id, salt, code_hash, attempts FROM email_codes "
                                     "WHERE email_key = ? AND used = 0 AND expires_at > ? "
                                     "ORDER BY id DESC LIMIT 1"),
                      {emailKey, Database::now()});
    if (!query || !query->next()) {
        error = QStringLiteral("%1 没有有效的邮箱验证码，请重新获取。").arg(emailKey);
        return std::nullopt;
    }
    const qint64 id = query->value(0).toLongLong();
    const int attempts = query->value(3).toInt();
    const QString salt = query->value(1).toString();
    const QString stored = query->value(2).toString();
    // An SQLite statement left open keeps its read snapshot, which a later write on this
    // connection cannot upgrade once another connection has written.
    query->finish();
    // Tested after reading, so a code that has used up its guesses is refused even when the right
    // value is given.
    if (attempts >= kCodeAttempts) {
        error = QStringLiteral("%1 的验证码错误次数过多，请重新获取。").arg(emailKey);
        return std::nullopt;
    }
    // The candidate is hashed like the stored code, salt text first and then the trimmed code. The
    // two are compared in constant time, so the time taken does not show how much of it matched.
    const QString hash = Secrets::keyedHex(salt.toLatin1() + code.trimmed().toUtf8());
    if (!Secrets::equalConstantTime(hash.toLatin1(), stored.toLatin1())) {
        // The miss is counted on this code's row, so later guesses against the same code get fewer
        // chances.
        Database::run(QStringLiteral("UPDATE email_codes SET attempts = attempts + 1 WHERE id = ?"),
                      {id});
        error = QStringLiteral("%1 的邮箱验证码错误。").arg(emailKey);
        return std::nullopt;
    }
    // The code is still unused here; callers consume it only after their own remaining checks
    // pass.
    return id;
}

// Marks a checked code as used; false when another request used it first.
bool consumeCode(qint64 id) {
    // used = 0 in the WHERE makes this a compare-and-set. Of two requests holding the same checked
    // code, only the one whose update changes a row goes on.
    auto query = Database::run(
        QStringLiteral("UPDATE email_codes SET used = 1 WHERE id = ? AND used = 0"), {id});
    return query && query->numRowsAffected() == 1;
}

// A field of the sign-in form; never from the address's query, where a password would end up
// in logs and histories.
QString loginField(const HttpRequest &req, const char *name) {
    // A missing field reads as an empty string, which the callers reject.
    return QString::fromStdString(req.formField(name).value_or(std::string()));
}

} // namespace

// Issues a new code for an address. It validates the address, applies the per-minute, per-day and
// per-client limits, stores a salted hash, mails the code when a mailer is configured, and records
// the request in both limiters.
void AccountHandlers::emailCode(const HttpRequest &req, HttpResponse &res) const {
    const QString email = QString::fromStdString(req.param("email")).trimmed();
    if (auto error = checkEmail(email))
        return Reply::fail(res, QStringLiteral("400"), *error);
    const Mailer mailer(m_options.smtp);
    // Without a mailer, codes can go out only in development mode, where they are printed to
    // stderr.
    if (!m_options.devCodes && !mailer.configured())
        return Reply::fail(res, QStringLiteral("503"),
                           QStringLiteral("此服务器未配置邮件发送，请联系服务器管理员。"));
    const QString emailKey = key(email);
    const QString client = Reply::clientKey(req, m_options.trustProxy);
    const qint64 now = Database::now();
    // One code a minute per address, unless the last one was already used: then the next
    // step (a password or e-mail change right after registering) may ask for a new one.
    auto unused =
        Database::run(QStringLiteral("SELECT COUNT(*) FROM email_codes "
                                     "WHERE email_key = ? AND used = 0 AND created_at > ?"),
                      {emailKey, now - 60});
    // A failed count query also answers 429, so no code is issued when the count is unknown.
    if (!unused || !unused->next() || unused->value(0).toInt() > 0)
        return Reply::fail(res, QStringLiteral("429"),
                           QStringLiteral("请等待一分钟后再获取验证码。"));
    // The statement is closed before the writes below, for the same snapshot reason given in
    // checkCode.
    unused->finish();
    // The limits look back 86400 s (ten codes per address) and 3600 s (thirty per client). Only
    // requests recorded further down, which got through, are counted.
    if (RateLimiter::countSince(QStringLiteral("code:") + emailKey, now - 86400) >= 10)
        return Reply::fail(res, QStringLiteral("429"),
                           QStringLiteral("今天为该邮箱获取的验证码过多，请明天再试。"));
    if (RateLimiter::countSince(QStringLiteral("code-client:") + client, now - 3600) >= 30)
        return Reply::fail(res, QStringLiteral("429"),
                           QStringLiteral("获取验证码过于频繁，请稍后再试。"));
    const QString code = Secrets::newEmailCode();
    // 16 random bytes as 32 hex characters, new for each code, so equal codes are stored under
    // different hashes.
    const QString salt = QString::fromLatin1(Secrets::randomBytes(16).toHex());
    // Stored before sending, so that a second request at the same moment waits its minute.
    auto stored = Database::run(
        QStringLiteral("INSERT INTO email_codes (email_key, salt, code_hash, created_at, "
                       "expires_at) VALUES (?, ?, ?, ?, ?)"),
        {emailKey, salt, Secrets::keyedHex(salt.toLatin1() + code.toUtf8()), now,
         now + kCodeLifetime});
    if (!stored)
        return Reply::fail(res, QStringLiteral("500"), QStringLiteral("The code was not stored."));
    // In development mode without a mailer, the stored code is only printed below.
    if (mailer.configured()) {
        const auto problem = mailer.send(
            email, QStringLiteral("Your VantlePro code"),
            QStringLiteral("Your VantlePro code is %1.\n\n"
                           "It is valid for %2 minutes. If you did not ask for it, you can "
                           "ignore this mail.\n")
                .arg(code)
                .arg(kCodeLifetime / 60));
        if (problem) {
            // A code that never left is no code: the next request may come at once.
            Database::run(
                QStringLiteral("DELETE FROM email_codes WHERE email_key = ? AND salt = ?"),
                {emailKey, salt});
            qCWarning(lcAccounts).noquote() << "sending an e-mail code failed:" << *problem;
            return Reply::fail(res, QStringLiteral("503"),
                               QStringLiteral("验证码邮件发送失败，请稍后再试。"));
        }
    }
    // Recorded only after the code is stored and sent, so refused or failed requests do not use up
    // the daily or hourly allowance.
    RateLimiter::record(QStringLiteral("code:") + emailKey);
    RateLimiter::record(QStringLiteral("code-client:") + client);
    if (m_options.devCodes) {
        // The one deliberate exception to "no secrets in the log": development mode only.
        std::fprintf(stderr, "e-mail code for %s: %s\n", qPrintable(emailKey), qPrintable(code));
        std::fflush(stderr);
    }
    Reply::ok(res, QJsonValue::Null, QStringLiteral("验证码已发送。"));
}

// Validates and inserts an account with status 0. Returns a message on failure and nullopt on
// success. regIp and source are stored as given.
std::optional<QString> AccountHandlers::createAccount(const QString &name, const QString &email,
                                                      const QString &password, const QString &regIp,
                                                      const QString &source) {
    if (auto error = checkName(name))
        return error;
    if (auto error = checkEmail(email.trimmed()))
        return error;
    if (auto error = checkPassword(password))
        return error;
    // These pre-checks give specific messages. An insert can still fail if another registration
    // takes the name or address in between, which is handled below.
    if (exists("name_key", key(name)))
        return QStringLiteral("用户名已被占用。");
    if (exists("email_key", key(email)))
        return QStringLiteral("该邮箱已绑定其他账号。");
    const auto hash = Secrets::hashPassword(password);
    if (!hash)
        return QStringLiteral("The password could not be hashed.");
    auto query = Database::run(
        QStringLiteral("INSERT INTO accounts (name, name_key, email, email_key, pwd_hash, "
                       "created_at, reg_ip, source, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)"),
        {name, key(name), email.trimmed(), key(email), *hash, Database::now(), regIp, source});
    if (!query) {
        // A unique index caught a concurrent registration, or the store failed.
        if (exists("name_key", key(name)) || exists("email_key", key(email)))
            return QStringLiteral("用户名或邮箱已被占用。");
        return QStringLiteral("The account could not be stored.");
    }
    return std::nullopt;
}

// Registers in a fixed order: parse, check field shapes, check the code, report taken names,
// consume the code, then insert. The order keeps a code unspent when the name is taken and keeps
// taken names hidden without a valid code.
void AccountHandlers::registerAccount(const HttpRequest &req, HttpResponse &res) const {
    QString error;
    const auto body = Reply::jsonObject(req, error);
    std::optional<QString> name, pwd, email, emailCode;
    // The chain stops at the first missing field, with error set by Reply::text. emailCode then
    // stays empty, so one test covers every parse failure.
    if (body && (name = Reply::text(*body, "name", error)) &&
        (pwd = Reply::text(*body, "pwd", error)) && (email = Reply::text(*body, "email", error)))
        emailCode = Reply::text(*body, "emailCode", error);
    if (!emailCode)
        return Reply::fail(res, QStringLiteral("400"), error);
    if (auto problem = checkName(*name))
        return Reply::fail(res, QStringLiteral("400"), *problem);
    if (auto problem = checkEmail(email->trimmed()))
        return Reply::fail(res, QStringLiteral("400"), *problem);
    if (auto problem = checkPassword(*pwd))
        return Reply::fail(res, QStringLiteral("400"), *problem);
    // Whether a name or address is taken is told only with a valid code, so that nobody can
    // list the accounts by asking.
    const auto codeId = checkCode(key(*email), *emailCode, error);
    if (!codeId)
        return Reply::fail(res, QStringLiteral("400"), error);
    // When the name or address is taken, the code is not consumed and remains usable until it
    // expires.
    if (exists("name_key", key(*name)))
        return Reply::fail(res, QStringLiteral("409"), QStringLiteral("用户名已被占用。"));
    if (exists("email_key", key(*email)))
        return Reply::fail(res, QStringLiteral("409"), QStringLiteral("该邮箱已绑定其他账号。"));
    // Consumed before inserting, so two requests carrying one code cannot both go on to create
    // accounts.
    if (!consumeCode(*codeId))
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("验证码已被使用。"));
    if (auto problem =
            createAccount(*name, *email, *pwd, Reply::clientAddress(req, m_options.trustProxy),
                          QStringLiteral("register")))
        return Reply::fail(res, QStringLiteral("409"), *problem);
    // Logged without the name or address.
    qCInfo(lcAccounts) << "registered an account";
    Reply::ok(res, QJsonValue::Null, QStringLiteral("注册成功，现在可以登录。"));
}

// Signs in by name or address from POST form fields. It pre-counts the attempt, may delay it,
// verifies the password, then stores a new token and answers with the account record.
void AccountHandlers::login(const HttpRequest &req, HttpResponse &res) const {
    const QString name = loginField(req, "name").trimmed();
    const QString pwd = loginField(req, "pwd");
    if (name.isEmpty() || pwd.isEmpty())
        return Reply::fail(res, QStringLiteral("400"),
                           QStringLiteral("Send the form fields \"name\" and \"pwd\"."));
    const QString client = Reply::clientKey(req, m_options.trustProxy);
    // Three counters: verified failures per name from anywhere, attempts per name-and-client pair,
    // and attempts per client. '|' separates name and client in the pair key.
    const QString nameKey = QStringLiteral("login-name:") + key(name);
    const QString pairKey = QStringLiteral("login-pair:") + key(name) + QLatin1Char('|') + client;
    const QString clientKey = QStringLiteral("login-client:") + client;
    const qint64 since = Database::now() - kLoginWindow;
    const QString tooMany = QStringLiteral("登录失败次数过多，请 15 分钟后再试。");
    // Each attempt is counted before its password is checked, as one step, so that guesses sent
    // together cannot pass a limit together; a right password takes its count back.
    if (!RateLimiter::recordUnder(pairKey, since, kLoginFailuresPerPair))
        return Reply::fail(res, QStringLiteral("429"), tooMany);
    // The pair limit was checked first, so a refusal here must take that pair attempt back, or
    // refused requests would fill the pair counter too.
    if (!RateLimiter::recordUnder(clientKey, since, kLoginFailuresPerClient)) {
        RateLimiter::forgetLast(pairKey);
        return Reply::fail(res, QStringLiteral("429"), tooMany);
    }
    // Counts only verified failures, which are recorded below. This counter only slows sign-ins
    // and never refuses them.
    const int nameFailures = RateLimiter::countSince(nameKey, since);
    if (nameFailures >= kLoginFailuresBeforeDelay) {
        // The delay doubles from 100 ms per failure beyond the threshold, up to the cap. Example:
        // 10 failures wait 100 ms, 12 wait 400 ms, and 15 give 100 << 5 = 3200, cut to 3000 ms.
        // steps is at most 8, so the shift cannot overflow.
        const int steps = std::min(nameFailures - kLoginFailuresBeforeDelay, 8);
        QThread::msleep(ulong(std::min(kMaxLoginDelayMs, 100 << steps)));
    }
    // An '@' selects lookup by address, which checkName keeps out of user names.
    auto query =
        Database::run(QStringLiteral("SELECT id, pwd_hash, status FROM accounts WHERE %1 = ?")
                          .arg(name.contains(QLatin1Char('@')) ? QLatin1String("email_key")
                                                               : QLatin1String("name_key")),
                      {key(name)});
    bool verified = false;
    qint64 accountId = 0;
    int status = kActive;
    if (query && query->next()) {
        accountId = query->value(0).toLongLong();
        status = query->value(2).toInt();
        const QString stored = query->value(1).toString();
        query->finish(); // no read snapshot held through the slow verification
        verified = Secrets::verifyPassword(pwd, stored);
    } else {
        // An unknown name still spends verification time on the password, so that it takes a path
        // comparable to a found account.
        Secrets::spendVerificationTime(pwd);
    }
    if (!verified) {
        // Only a wrong password or an unknown name adds to the per-name counter; the pair and
        // client counters keep the attempt counted in advance.
        RateLimiter::record(nameKey);
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("用户名、邮箱或密码错误。"));
    }
    // Success takes back the attempts counted in advance, so correct sign-ins never move toward
    // the pair or client limits.
    RateLimiter::forgetLast(pairKey);
    RateLimiter::forgetLast(clientKey);
    // Told only to whoever knows the password.
    if (status != kActive)
        return Reply::fail(res, QStringLiteral("403"),
                           QStringLiteral("此账号已被停用，请联系服务器管理员。"));
    // Only the keyed hash of the token is stored. The plain token reaches the client once, inside
    // the record below.
    const QString token = Secrets::newToken();
    const qint64 now = Database::now();
    if (!Database::run(QStringLiteral("INSERT INTO tokens (token_hash, account_id, created_at, "
                                      "last_used) VALUES (?, ?, ?, ?)"),
                       {Secrets::keyedHex(token.toLatin1()), accountId, now, now}))
        return Reply::fail(res, QStringLiteral("500"),
                           QStringLiteral("登录未能完成，请稍后再试。"));
    // A record that cannot be read after the token was stored still fails the sign-in with 500.
    const auto record = accountRecord(accountId, token);
    if (!record)
        return Reply::fail(res, QStringLiteral("500"),
                           QStringLiteral("登录未能完成，请稍后再试。"));
    Reply::ok(res, *record, QStringLiteral("Signed in."));
}

// accountId comes from authenticate. The record echoes the request's own itoken, and an account
// that can no longer be read is answered as not signed in.
void AccountHandlers::userInfo(const HttpRequest &req, HttpResponse &res, qint64 accountId) const {
    const auto record = accountRecord(accountId, QString::fromStdString(req.header("itoken")));
    if (!record)
        return Reply::notSignedIn(res);
    Reply::ok(res, *record);
}

// Resets a password by address and code, without the old password. Every token of the account is
// deleted afterwards, so the user must sign in again.
void AccountHandlers::updatePassword(const HttpRequest &req, HttpResponse &res) const {
    QString error;
    const auto body = Reply::jsonObject(req, error);
    std::optional<QString> password, email, code;
    if (body && (password = Reply::text(*body, "password", error)) &&
        (email = Reply::text(*body, "email", error)))
        code = Reply::text(*body, "code", error);
    if (!code)
        return Reply::fail(res, QStringLiteral("400"), error);
    if (auto problem = checkPassword(*password))
        return Reply::fail(res, QStringLiteral("400"), *problem);
    // The code first: only who holds the address learns whether it has an account.
    const auto codeId = checkCode(key(*email), *code, error);
    if (!codeId)
        return Reply::fail(res, QStringLiteral("400"), error);
    // Looked up only after the code checks out.
    const auto accountId = accountByEmail(key(*email));
    if (!accountId)
        return Reply::fail(res, QStringLiteral("404"), QStringLiteral("没有账号使用该邮箱。"));
    const auto hash = Secrets::hashPassword(*password);
    if (!hash || !consumeCode(*codeId))
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("验证码已被使用。"));
    // The code is already consumed here, so a failed write needs a new code to retry.
    if (!Database::run(QStringLiteral("UPDATE accounts SET pwd_hash = ? WHERE id = ?"),
                       {*hash, *accountId}))
        return Reply::fail(res, QStringLiteral("500"),
                           QStringLiteral("密码未能修改，请稍后再试。"));
    // A new password ends every existing sign-in; one left valid is not a success.
    if (!Database::run(QStringLiteral("DELETE FROM tokens WHERE account_id = ?"), {*accountId}))
        return Reply::fail(
            res, QStringLiteral("500"),
            QStringLiteral("密码已修改，但其他设备上的登录未能退出，请再修改一次。"));
    qCInfo(lcAccounts) << "changed a password";
    Reply::ok(res, QJsonValue::Null, QStringLiteral("密码已修改，请重新登录。"));
}

// Moves an account to a new address. It needs a live code for the current address and one for the
// new address, then ends the account's other sign-ins.
void AccountHandlers::updateEmail(const HttpRequest &req, HttpResponse &res) const {
    // Proof is a code for each address, so this works signed in or not.
    QString error;
    const auto body = Reply::jsonObject(req, error);
    std::optional<QString> email, code, newEmail, newCode;
    if (body && (email = Reply::text(*body, "email", error)) &&
        (code = Reply::text(*body, "code", error)) &&
        (newEmail = Reply::text(*body, "newEmail", error)))
        newCode = Reply::text(*body, "newCode", error);
    if (!newCode)
        return Reply::fail(res, QStringLiteral("400"), error);
    if (auto problem = checkEmail(newEmail->trimmed()))
        return Reply::fail(res, QStringLiteral("400"), *problem);
    // Compared by key, so a change only of case or of outer spaces counts as the same address.
    if (key(*newEmail) == key(*email))
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("新邮箱与当前邮箱相同。"));
    // The codes first: only who holds both addresses learns about their accounts.
    const auto oldCodeId = checkCode(key(*email), *code, error);
    if (!oldCodeId)
        return Reply::fail(res, QStringLiteral("400"), error);
    // error now holds the message for the new address, which is the one reported.
    const auto newCodeId = checkCode(key(*newEmail), *newCode, error);
    if (!newCodeId)
        return Reply::fail(res, QStringLiteral("400"), error);
    const auto accountId = accountByEmail(key(*email));
    if (!accountId)
        return Reply::fail(res, QStringLiteral("404"), QStringLiteral("没有账号使用该邮箱。"));
    // Checked only after both codes pass, so nobody learns whether an address is taken without
    // holding it.
    if (exists("email_key", key(*newEmail)))
        return Reply::fail(res, QStringLiteral("409"), QStringLiteral("新邮箱已绑定其他账号。"));
    if (!consumeCode(*oldCodeId) || !consumeCode(*newCodeId))
        return Reply::fail(res, QStringLiteral("400"), QStringLiteral("验证码已被使用。"));
    // A failed update is answered as the new address being taken.
    if (!Database::run(QStringLiteral("UPDATE accounts SET email = ?, email_key = ? WHERE id = ?"),
                       {newEmail->trimmed(), key(*newEmail), *accountId}))
        return Reply::fail(res, QStringLiteral("409"), QStringLiteral("新邮箱已绑定其他账号。"));
    // The account's other sign-ins end; the one that asked, if any, stays.
    const std::string own = req.header("itoken");
    Database::run(
        QStringLiteral("DELETE FROM tokens WHERE account_id = ? AND token_hash <> ?"),
        {*accountId, own.empty() ? QString() : Secrets::keyedHex(QByteArray::fromStdString(own))});
    qCInfo(lcAccounts) << "changed an e-mail address";
    Reply::ok(res, QJsonValue::Null, QStringLiteral("邮箱已修改。"));
}

// Resolves the itoken header to an active account id. It looks up the keyed hash, moves an older
// plain SHA-256 row to the keyed hash the first time one is seen, deletes tokens idle longer than
// tokenIdleDays, and refreshes last_used at most once a minute.
std::optional<qint64> AccountHandlers::authenticate(const HttpRequest &req) const {
    const std::string token = req.header("itoken");
    // An empty header, or one longer than 128 bytes, is refused before any hashing or query.
    if (token.empty() || token.size() > 128)
        return std::nullopt;
    const QString hash = Secrets::keyedHex(QByteArray::fromStdString(token));
    const QString select =
        QStringLiteral("SELECT t.account_id, t.last_used, a.status FROM tokens t "
                       "JOIN accounts a ON a.id = t.account_id "
                       "WHERE t.token_hash = ?");
    auto query = Database::run(select, {hash});
    if (!query)
        return std::nullopt;
    if (!query->next()) {
        // A sign-in from before tokens were hashed with the server's key: found by its plain
        // hash once, and hashed with the key from then on.
        query->finish();
        const QString plain = Secrets::sha256Hex(QByteArray::fromStdString(token));
        auto legacy = Database::run(select, {plain});
        if (!legacy || !legacy->next())
            return std::nullopt;
        legacy->finish();
        // Rewrites the row under the keyed hash, so later requests take the first lookup.
        Database::run(QStringLiteral("UPDATE tokens SET token_hash = ? WHERE token_hash = ?"),
                      {hash, plain});
        // Read again by the new hash, so the code below works on one result set either way; if the
        // rewrite did not land, the request is refused.
        query = Database::run(select, {hash});
        if (!query || !query->next())
            return std::nullopt;
    }
    // Tokens of a suspended account stay stored but authenticate nothing.
    if (!query || query->value(2).toInt() != kActive)
        return std::nullopt;
    const qint64 accountId = query->value(0).toLongLong();
    const qint64 lastUsed = query->value(1).toLongLong();
    query->finish(); // before the writes below
    const qint64 now = Database::now();
    // Example: with tokenIdleDays 30, a token may rest 2,592,000 s. Past that it is deleted, and
    // the request counts as signed out.
    if (now - lastUsed > qint64(m_options.tokenIdleDays) * 86400) {
        Database::run(QStringLiteral("DELETE FROM tokens WHERE token_hash = ?"), {hash});
        return std::nullopt;
    }
    // Limits writes: a token used again within 60 s keeps its old last_used, which the idle check
    // above can tolerate.
    if (now - lastUsed > kTokenRefreshAfter)
        Database::run(QStringLiteral("UPDATE tokens SET last_used = ? WHERE token_hash = ?"),
                      {now, hash});
    return accountId;
}

// Builds the JSON sent to the client from the account row. The id is sent as a string, createAt as
// text from Database::isoTime, and personId and shareToken are always null. A missing row or a
// failed query gives nullopt.
std::optional<QJsonObject> AccountHandlers::accountRecord(qint64 accountId,
                                                          const QString &token) const {
    auto query =
        Database::run(QStringLiteral("SELECT id, name, email, created_at, reg_ip, source, status "
                                     "FROM accounts WHERE id = ?"),
                      {accountId});
    if (!query || !query->next())
        return std::nullopt;
    // "pwd" is always null: the service never sends a password or its hash.
    return QJsonObject{
        {QStringLiteral("id"), QString::number(query->value(0).toLongLong())},
        {QStringLiteral("name"), query->value(1).toString()},
        {QStringLiteral("pwd"), QJsonValue::Null},
        {QStringLiteral("token"), token},
        {QStringLiteral("email"), query->value(2).toString()},
        {QStringLiteral("createAt"), Database::isoTime(query->value(3).toLongLong())},
        {QStringLiteral("regIp"), query->value(4).toString()},
        {QStringLiteral("source"), query->value(5).toString()},
        {QStringLiteral("personId"), QJsonValue::Null},
        {QStringLiteral("shareToken"), QJsonValue::Null},
        {QStringLiteral("status"), query->value(6).toInt()},
    };
}

} // namespace vantle::server
