/*
 * Runs the command-line admin commands. runAdminCommand picks a command by its name and its
 * argument count, then checks the arguments. It then either calls a shared part of the server
 * (account creation, housekeeping) or writes rows directly through Database::run. Small helpers in
 * the anonymous namespace report a failure on standard error with exit status 1, parse integers,
 * and insert one row with a success line on standard output. A command with an unknown name or the
 * wrong number of arguments falls through every branch to the usage text and exit status 2.
 */
#include "AdminCommands.h"

#include "AccountHandlers.h"
#include "Database.h"
#include "Housekeeping.h"
#include "ServerOptions.h"

#include <QRegularExpression>
#include <cstdio>
#include <iostream>
#include <string>

namespace vantle::server {

namespace {

// Returns exit status 1 so that every caller can hand the result straight back as the command's
// status.
int failure(const QString &message) {
    std::fprintf(stderr, "vantle-server admin: %s\n", qPrintable(message));
    return 1;
}

// On failure QString::toInt still writes 0 into out, so callers only trust out when this returns
// true.
bool toInt(const QString &text, int &out) {
    bool ok = false;
    out = text.toInt(&ok);
    return ok;
}

// Runs one INSERT with its bound values. `what` names the row in both messages, e.g. "stored the
// notice" or "storing the notice failed".
int insert(const QString &sql, const QVariantList &values, const char *what) {
    if (!Database::run(sql, values))
        return failure(QStringLiteral("storing the %1 failed").arg(QLatin1String(what)));
    std::printf("stored the %s\n", what);
    return 0;
}

// Prints one tab-separated line per account in id order. The last column counts the account's rows
// in tokens through a correlated subquery, so an account with no sign-ins shows 0.
int listAccounts() {
    auto query = Database::run(QStringLiteral(
        "SELECT a.id, a.name, a.email, a.created_at, a.status, "
        "(SELECT COUNT(*) FROM tokens t WHERE t.account_id = a.id) FROM accounts a ORDER BY a.id"));
    if (!query)
        return failure(QStringLiteral("reading the accounts failed"));
    std::printf("ID\tNAME\tEMAIL\tCREATED\tSTATUS\tSIGN-INS\n");
    // Any status other than kDisabled prints as active. created_at is read as a number of seconds
    // and shown through Database::isoTime.
    while (query->next())
        std::printf("%lld\t%s\t%s\t%s\t%s\t%lld\n", query->value(0).toLongLong(),
                    qPrintable(query->value(1).toString()), qPrintable(query->value(2).toString()),
                    qPrintable(Database::isoTime(query->value(3).toLongLong())),
                    query->value(4).toInt() == AccountHandlers::kDisabled ? "disabled" : "active",
                    query->value(5).toLongLong());
    return 0;
}

int setAccountStatus(const QString &name, int status) {
    // Accounts are matched on name_key, the trimmed and case-folded name, so "Admin " and "admin"
    // reach the same row.
    const QString nameKey = name.trimmed().toCaseFolded();
    auto updated = Database::run(
        QStringLiteral("UPDATE accounts SET status = ? WHERE name_key = ?"), {status, nameKey});
    if (!updated)
        return failure(QStringLiteral("changing the account failed"));
    // Zero changed rows means no account has that name key; the message repeats the name as it was
    // typed.
    if (updated->numRowsAffected() != 1)
        return failure(QStringLiteral("there is no account named %1").arg(name));
    // Enabling only changes the status; tokens are removed only on the disabling path below.
    if (status == AccountHandlers::kActive) {
        std::printf("enabled the account %s\n", qPrintable(name));
        return 0;
    }
    // Its sign-ins end now; a sign-in racing with this is refused by the status check.
    auto ended = Database::run(QStringLiteral("DELETE FROM tokens WHERE account_id = "
                                              "(SELECT id FROM accounts WHERE name_key = ?)"),
                               {nameKey});
    // When the token delete fails, the count prints as 0 and the command still exits 0, because
    // the status change has already been stored.
    std::printf("disabled the account %s and ended its %d sign-ins\n", qPrintable(name),
                ended ? ended->numRowsAffected() : 0);
    return 0;
}

} // namespace

// Dispatches on arguments[0]. Each branch also requires its exact argument count, so an extra or
// missing argument reaches the usage text instead of running part of a command. `now` is taken
// once and becomes created_at for every row a command stores.
int runAdminCommand(const QStringList &arguments) {
    const QString command = arguments.value(0);
    QStringList args = arguments.mid(1);
    const qint64 now = Database::now();
    // Expects NAME then EMAIL; createAccount does the checking and returns the reason on failure.
    if (command == QLatin1String("create-account") && args.size() == 2) {
        // The password comes from standard input so that it appears in no process list.
        std::string line;
        std::getline(std::cin, line);
        // Only the first line of standard input is read. Carriage returns are removed so that a
        // CRLF line end does not become part of the password.
        const QString password = QString::fromStdString(line).remove(QLatin1Char('\r'));
        if (auto error = AccountHandlers::createAccount(
                args.at(0), args.at(1), password, QStringLiteral("local"), QStringLiteral("admin")))
            return failure(*error);
        std::printf("created the account %s\n", qPrintable(args.at(0)));
        return 0;
    }
    if (command == QLatin1String("list-accounts") && args.isEmpty())
        return listAccounts();
    if (command == QLatin1String("disable-account") && args.size() == 1)
        return setAccountStatus(args.at(0), AccountHandlers::kDisabled);
    if (command == QLatin1String("enable-account") && args.size() == 1)
        return setAccountStatus(args.at(0), AccountHandlers::kActive);
    if (command == QLatin1String("housekeeping") && args.size() <= 1) {
        // The default comes from a freshly built ServerOptions. An argument overrides it and must
        // be at least 1, so "0" or "abc" is refused.
        int idleDays = ServerOptions().tokenIdleDays;
        if (args.size() == 1 && (!toInt(args.at(0), idleDays) || idleDays < 1))
            return failure(QStringLiteral("TOKEN_IDLE_DAYS must be a positive whole number"));
        // An empty result means housekeeping failed; otherwise its summary is printed.
        const auto removed = Housekeeping::run(idleDays);
        if (!removed)
            return failure(QStringLiteral("housekeeping failed"));
        std::printf("%s\n", qPrintable(removed->summary()));
        return 0;
    }
    // TITLE and CONTENT with an optional URL; args.value(2) gives an empty string when only two
    // arguments are given.
    if (command == QLatin1String("set-notice") && (args.size() == 2 || args.size() == 3))
        return insert(QStringLiteral("INSERT INTO notices (title, content, url, created_at) "
                                     "VALUES (?, ?, ?, ?)"),
                      {args.at(0), args.at(1), args.value(2), now}, "notice");
    // "--signature SIG" anywhere after the command: the version's signature (sign-version).
    QString signature;
    // The option and its value are removed from args before the count check below. So "set-version
    // VERSION URL SHA256 --signature SIG" counts as three arguments.
    if (command == QLatin1String("set-version")) {
        const qsizetype at = args.indexOf(QStringLiteral("--signature"));
        if (at >= 0) {
            if (at + 1 >= args.size())
                return failure(QStringLiteral("--signature wants the signature"));
            signature = args.at(at + 1).trimmed();
            args.remove(at, 2);
            // With AbortOnBase64DecodingErrors, any invalid character fails the decode, and a
            // valid decode must still come to exactly 64 bytes.
            const auto decoded = QByteArray::fromBase64Encoding(
                signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.size() != 64)
                return failure(QStringLiteral("the signature must be 64 bytes in Base64"));
        }
    }
    // Takes VERSION URL SHA256 and an optional NOTE. The hash is stored lower-cased, and without
    // --signature an empty signature is stored after the warning.
    if (command == QLatin1String("set-version") && (args.size() == 3 || args.size() == 4)) {
        int version = 0;
        if (!toInt(args.at(0), version) || version < 1)
            return failure(QStringLiteral("VERSION must be a positive whole number"));
        if (!args.at(1).startsWith(QLatin1String("https://")))
            return failure(QStringLiteral("URL must be an https:// address"));
        static const QRegularExpression sha256(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (!sha256.match(args.at(2)).hasMatch())
            return failure(QStringLiteral("SHA256 must be 64 hexadecimal digits"));
        if (signature.isEmpty())
            std::fprintf(stderr, "vantle-server admin: the version has no signature; the program "
                                 "will not download it (see sign-version)\n");
        return insert(QStringLiteral("INSERT INTO versions (vers_num, down_url, sha256, note, "
                                     "created_at, signature) VALUES (?, ?, ?, ?, ?, ?)"),
                      {version, args.at(1), args.at(2).toLower(), args.value(3), now, signature},
                      "version");
    }
    // Takes NAME DESCRIPTION SVG_BLACK SVG_WHITE URL and an optional SORT. Rows are stored with
    // state 1, and sort is 0 unless given.
    if (command == QLatin1String("add-friend") && (args.size() == 5 || args.size() == 6)) {
        int sort = 0;
        if (args.size() == 6 && !toInt(args.at(5), sort))
            return failure(QStringLiteral("SORT must be a whole number"));
        return insert(QStringLiteral("INSERT INTO friends (name, description, svg_black, "
                                     "svg_white, url, state, sort) VALUES (?, ?, ?, ?, ?, 1, ?)"),
                      {args.at(0), args.at(1), args.at(2), args.at(3), args.at(4), sort},
                      "partner link");
    }
    // Takes NAME URL and an optional TYPE; type is 0 unless given, and state is always 1.
    if (command == QLatin1String("add-qrcode") && (args.size() == 2 || args.size() == 3)) {
        int type = 0;
        if (args.size() == 3 && !toInt(args.at(2), type))
            return failure(QStringLiteral("TYPE must be a whole number"));
        return insert(QStringLiteral("INSERT INTO qrcodes (name, url, type, state) "
                                     "VALUES (?, ?, ?, 1)"),
                      {args.at(0), args.at(1), type}, "QR code");
    }
    // The id is computed inside the INSERT. On an empty table COALESCE yields 1, so the first
    // class gets 2; after ids 2 and 5, the next class gets 6. The name is stored trimmed.
    if (command == QLatin1String("add-class") && (args.size() == 1 || args.size() == 2)) {
        int sort = 0;
        if (args.size() == 2 && !toInt(args.at(1), sort))
            return failure(QStringLiteral("SORT must be a whole number"));
        if (args.at(0).trimmed().isEmpty())
            return failure(QStringLiteral("NAME must not be empty"));
        // Numbered from 2 on, after the client's own filters 0 and 1.
        return insert(QStringLiteral("INSERT INTO command_classes (id, name, sort, created_at, "
                                     "updated_at) VALUES ((SELECT COALESCE(MAX(id), 1) + 1 "
                                     "FROM command_classes), ?, ?, ?, ?)"),
                      {args.at(0).trimmed(), sort, now, now}, "command class");
    }
    // Every command or argument count that matched no branch ends here, with exit status 2 to set
    // it apart from the 1 of a failed command.
    std::fprintf(stderr, "%s", qPrintable(serverUsage()));
    return 2;
}

} // namespace vantle::server
