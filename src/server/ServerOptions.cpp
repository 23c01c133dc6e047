/*
 * Turns the words after the program name into a ServerOptions, either for serving or, when the
 * first word is "admin", for one admin command. parseServerOptions walks the words once, reading
 * values through a lambda that advances the shared index. It hands listen addresses, assistant
 * addresses and numbers to the helpers above it, each of which either fills its target or reports
 * failure. After the walk it checks the options that only make sense together and derives the
 * assistant's default concurrency. The first error ends parsing, with its text left in error.
 */
#include "ServerOptions.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace vantle::server {

namespace {

bool parseListen(const QString &value, ServerOptions &options) {
    // The last colon splits host from port, so an IPv6 host works: "[::1]:8080" gives host "[::1]"
    // and port 8080, and the brackets are removed below.
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    // No colon (-1), or a colon in first place as in ":8080", leaves no host and is refused.
    if (colon <= 0)
        return false;
    bool ok = false;
    const int port = value.mid(colon + 1).toInt(&ok);
    // An empty or non-numeric port fails toInt; port 0 is within the range and passes.
    if (!ok || port < 0 || port > 65535)
        return false;
    QString host = value.left(colon);
    // Brackets are stripped only when both are present; "[::1" stays as written.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    options.listenHost = host;
    options.listenPort = port;
    return true;
}

// An http(s) address with a host. Plain http only to this machine, since the request carries
// the key.
bool checkAiUrl(const QString &value, QString &error) {
    // StrictMode makes QUrl refuse addresses it would otherwise repair, so a malformed value fails
    // isValid.
    const QUrl url(value, QUrl::StrictMode);
    const bool https = url.scheme() == QLatin1String("https");
    if (!url.isValid() || url.host().isEmpty() ||
        (!https && url.scheme() != QLatin1String("http"))) {
        error = QStringLiteral("--ai-url wants an http:// or https:// address");
        return false;
    }
    const QString host = url.host();
    // Any 127.x.x.x form counts as this machine, as do "localhost" and "::1", since QUrl gives an
    // IPv6 host without its brackets.
    static const QRegularExpression loopbackV4(QStringLiteral("^127\\.\\d+\\.\\d+\\.\\d+$"));
    const bool loopback = host == QLatin1String("localhost") || host == QLatin1String("::1") ||
                          loopbackV4.match(host).hasMatch();
    if (!https && !loopback) {
        error = QStringLiteral("--ai-url must use https:// unless it points at this machine");
        return false;
    }
    return true;
}

bool parseCount(const QString &value, qint64 min, qint64 max, qint64 &out) {
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    // Both bounds are inclusive: with min 1 and max 10000, "10000" passes and "0" fails.
    if (!ok || number < min || number > max)
        return false;
    out = number;
    return true;
}

} // namespace

QString serverUsage() {
    // The usage text names the defaults ServerOptions holds, such as 1024 for --quota-mib and half
    // of --threads for --ai-concurrent.
    return QStringLiteral(
        "usage:\n"
        "  vantle-server --data DIR [--listen HOST:PORT]\n"
        "                [--database postgresql://USER@HOST:PORT/NAME\n"
        "                 [--database-password-file FILE]]\n"
        "                (the database password is read from FILE's first line, or by libpq\n"
        "                from PGPASSWORD or ~/.pgpass; a password inside the address can be\n"
        "                read by every local user)\n"
        "                [--keep-backups N] [--max-backup-mib N] [--token-idle-days N]\n"
        "                [--server-key FILE] (the key sign-ins and codes are hashed with; made\n"
        "                at first start; default DIR/server.key; one key for all instances)\n"
        "                [--quota-mib N]    (all backups of one account, 1024)\n"
        "                [--min-free-mib N] (free space kept on the store's disk, 256)\n"
        "                [--uploads-per-hour N] (each adds a backup; more replace the newest, 30)\n"
        "                [--threads N] [--trust-proxy] [--dev-codes]\n"
        "                [--max-shared-commands N]  (commands one account may share, 500)\n"
        "                [--search-ms N]    (how long a market search may run, 2000)\n"
        "                [--smtp-url smtp://HOST:PORT|smtps://HOST:PORT --smtp-from ADDRESS]\n"
        "                [--smtp-credentials FILE] [--tls-cert PEM --tls-key PEM]\n"
        "                [--files DIR]      (its files are served under /files/)\n"
        "                (the relay's user and password are read from FILE, user then password,\n"
        "                or from VANTLE_SMTP_USER and VANTLE_SMTP_PASSWORD)\n"
        "                [--ai-url URL --ai-model NAME] [--ai-per-hour N]\n"
        "                [--ai-concurrent N] (answers relayed at once, fewer than --threads;\n"
        "                default half of --threads)\n"
        "                (the assistant's key is read from the environment variable "
        "VANTLE_AI_KEY)\n"
        "  vantle-server admin --data DIR [--database URL [--database-password-file FILE]]\n"
        "                COMMAND ...\n"
        "  vantle-server sign-version KEY.pem VERSION URL SHA256\n"
        "                (offline, with the maker's Ed25519 key: prints the signature for\n"
        "                set-version)\n"
        "admin commands:\n"
        "  create-account NAME EMAIL          (the password is read from standard input)\n"
        "  list-accounts\n"
        "  disable-account NAME               (ends its sign-ins; it cannot sign in again)\n"
        "  enable-account NAME\n"
        "  housekeeping [TOKEN_IDLE_DAYS]     (what the service does hourly: removes expired\n"
        "                                     sign-ins and e-mail codes)\n"
        "  set-notice TITLE CONTENT [URL]\n"
        "  set-version VERSION URL SHA256 [NOTE] --signature SIG (from sign-version)\n"
        "  add-friend NAME DESCRIPTION SVG_BLACK SVG_WHITE URL [SORT]\n"
        "  add-qrcode NAME URL [TYPE]\n"
        "  add-class NAME [SORT]              (a command market class)\n");
}

std::optional<ServerOptions> parseServerOptions(const QStringList &arguments, QString &error) {
    ServerOptions options;
    qsizetype i = 0;
    // "admin" counts only as the first word. Anywhere else it reaches the final branch and is
    // refused as an unknown option.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("admin")) {
        options.admin = true;
        i = 1;
    }
    // value reads the word after the current one by advancing i itself, so the loop's own ++i then
    // moves past that value. At the end of the list it sets the error and returns nothing.
    auto value = [&](const QString &name) -> std::optional<QString> {
        if (i + 1 >= arguments.size()) {
            error = name + QStringLiteral(" needs a value");
            return std::nullopt;
        }
        return arguments.at(++i);
    };
    for (; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        qint64 number = 0;
        // These three options are read in both modes, because they come before the admin test. A
        // repeated option keeps its last value, as do all the others.
        if (arg == QLatin1String("--data")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            options.dataDir = *v;
        } else if (arg == QLatin1String("--database")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            options.databaseUrl = *v;
        } else if (arg == QLatin1String("--database-password-file")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            options.databasePasswordFile = *v;
        } else if (options.admin) {
            if (arg.startsWith(QLatin1String("--"))) {
                error = QStringLiteral("unknown admin option ") + arg;
                return std::nullopt;
            }
            options.adminArguments = arguments.mid(i);
            break;
        } else if (arg == QLatin1String("--listen")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            if (!parseListen(*v, options)) {
                error = QStringLiteral("--listen wants HOST:PORT");
                return std::nullopt;
            }
        } else if (arg == QLatin1String("--keep-backups")) {
            auto v = value(arg);
            // When the value is missing, the range message replaces the one value set; every count
            // option below does the same.
            if (!v || !parseCount(*v, 1, 10000, number)) {
                error = QStringLiteral("--keep-backups wants a number from 1 to 10000");
                return std::nullopt;
            }
            options.keepBackups = int(number);
        } else if (arg == QLatin1String("--max-backup-mib")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 1024, number)) {
                error = QStringLiteral("--max-backup-mib wants a number from 1 to 1024");
                return std::nullopt;
            }
            options.maxBackupMib = number;
        } else if (arg == QLatin1String("--server-key")) {
            auto v = value(arg);
            // An empty value is refused, since an empty serverKeyFile means the default file in
            // the data folder.
            if (!v || v->isEmpty()) {
                error = QStringLiteral("--server-key wants a file");
                return std::nullopt;
            }
            options.serverKeyFile = *v;
        } else if (arg == QLatin1String("--quota-mib")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 1024 * 1024, number)) {
                error = QStringLiteral("--quota-mib wants a number from 1 to 1048576");
                return std::nullopt;
            }
            options.quotaMib = number;
        } else if (arg == QLatin1String("--min-free-mib")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 0, 1024 * 1024, number)) {
                error = QStringLiteral("--min-free-mib wants a number from 0 to 1048576");
                return std::nullopt;
            }
            options.minFreeMib = number;
        } else if (arg == QLatin1String("--search-ms")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 60000, number)) {
                error = QStringLiteral("--search-ms wants a number from 1 to 60000");
                return std::nullopt;
            }
            options.searchMs = int(number);
        } else if (arg == QLatin1String("--uploads-per-hour")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 10000, number)) {
                error = QStringLiteral("--uploads-per-hour wants a number from 1 to 10000");
                return std::nullopt;
            }
            options.uploadsPerHour = int(number);
        } else if (arg == QLatin1String("--token-idle-days")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 3650, number)) {
                error = QStringLiteral("--token-idle-days wants a number from 1 to 3650");
                return std::nullopt;
            }
            options.tokenIdleDays = int(number);
        } else if (arg == QLatin1String("--max-shared-commands")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 1000000, number)) {
                error = QStringLiteral("--max-shared-commands wants a number from 1 to 1000000");
                return std::nullopt;
            }
            options.maxSharedCommands = int(number);
        } else if (arg == QLatin1String("--threads")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 256, number)) {
                error = QStringLiteral("--threads wants a number from 1 to 256");
                return std::nullopt;
            }
            options.threads = int(number);
        } else if (arg == QLatin1String("--ai-url")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            // checkAiUrl writes its own message into error.
            if (!checkAiUrl(*v, error))
                return std::nullopt;
            options.aiUrl = *v;
        } else if (arg == QLatin1String("--ai-model")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            // Surrounding spaces are trimmed from the model name; --smtp-from is treated the same
            // way below.
            options.aiModel = v->trimmed();
        } else if (arg == QLatin1String("--ai-per-hour")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 100000, number)) {
                error = QStringLiteral("--ai-per-hour wants a number from 1 to 100000");
                return std::nullopt;
            }
            options.aiPerHour = int(number);
        } else if (arg == QLatin1String("--ai-concurrent")) {
            auto v = value(arg);
            if (!v || !parseCount(*v, 1, 256, number)) {
                error = QStringLiteral("--ai-concurrent wants a number from 1 to 256");
                return std::nullopt;
            }
            options.aiConcurrent = int(number);
        } else if (arg == QLatin1String("--smtp-url")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            // Mailer::checkUrl returns a message when it refuses the address and nothing when it
            // accepts it.
            if (auto problem = Mailer::checkUrl(*v)) {
                error = *problem;
                return std::nullopt;
            }
            options.smtp.url = *v;
        } else if (arg == QLatin1String("--smtp-from")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            options.smtp.from = v->trimmed();
        } else if (arg == QLatin1String("--smtp-credentials")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            options.smtpCredentialsFile = *v;
        } else if (arg == QLatin1String("--tls-cert") || arg == QLatin1String("--tls-key")) {
            // The conditional assignment below picks which member receives the value, so one
            // branch serves both options.
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            (arg == QLatin1String("--tls-cert") ? options.tlsCert : options.tlsKey) = *v;
        } else if (arg == QLatin1String("--files")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            options.filesDir = *v;
        } else if (arg == QLatin1String("--dev-clock")) {
            auto v = value(arg);
            if (!v)
                return std::nullopt;
            options.devClockFile = *v;
        } else if (arg == QLatin1String("--dev-codes")) {
            // Flags take no value, so i is not advanced.
            options.devCodes = true;
        } else if (arg == QLatin1String("--trust-proxy")) {
            options.trustProxy = true;
        } else {
            error = QStringLiteral("unknown option ") + arg;
            return std::nullopt;
        }
    }
    // These checks run after the whole walk, so they see the final values whatever order the
    // options came in.
    if (options.dataDir.isEmpty()) {
        error = QStringLiteral("--data DIR is required");
        return std::nullopt;
    }
    if (!options.databasePasswordFile.isEmpty() && options.databaseUrl.isEmpty()) {
        error = QStringLiteral("--database-password-file goes with --database");
        return std::nullopt;
    }
    // Each pair must be given both or neither; one set and the other empty is refused.
    if (options.aiUrl.isEmpty() != options.aiModel.isEmpty()) {
        error = QStringLiteral("--ai-url and --ai-model go together");
        return std::nullopt;
    }
    // The default is half of the final --threads, at least 1: 8 threads give 4, and 1 thread gives
    // 1.
    if (options.aiConcurrent == 0)
        options.aiConcurrent = std::max(1, options.threads / 2);
    else if (options.threads > 1 && options.aiConcurrent >= options.threads) {
        // Reached only when threads exceeds 1 and the value is not below it. With 8 threads, 7
        // passes and 8 is refused; with one thread any explicit value is kept.
        error = QStringLiteral("--ai-concurrent must be less than --threads, so that answers "
                               "leave threads for everything else");
        return std::nullopt;
    }
    if (options.smtp.url.isEmpty() != options.smtp.from.isEmpty()) {
        error = QStringLiteral("--smtp-url and --smtp-from go together");
        return std::nullopt;
    }
    // The address needs only an '@' somewhere; it was already trimmed when read.
    if (!options.smtp.from.isEmpty() && !options.smtp.from.contains(QLatin1Char('@'))) {
        error = QStringLiteral("--smtp-from wants an e-mail address");
        return std::nullopt;
    }
    if (options.tlsCert.isEmpty() != options.tlsKey.isEmpty()) {
        error = QStringLiteral("--tls-cert and --tls-key go together");
        return std::nullopt;
    }
    if (!options.devClockFile.isEmpty() && !options.devCodes) {
        error = QStringLiteral("--dev-clock is a development option and needs --dev-codes");
        return std::nullopt;
    }
    // "admin" with nothing after the shared options leaves adminArguments empty and is refused.
    if (options.admin && options.adminArguments.isEmpty()) {
        error = QStringLiteral("admin needs a command");
        return std::nullopt;
    }
    // aiKey is left empty by this parser; nothing here reads the environment.
    return options;
}

} // namespace vantle::server
