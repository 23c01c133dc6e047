// vantle-server: the self-hostable cloud service of VantlePro.

#include "AdminCommands.h"
#include "CloudServer.h"
#include "Database.h"
#include "Mailer.h"
#include "Secrets.h"
#include "ServerOptions.h"
#include "crypto/UpdateSignature.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vantle::server;

namespace {

// The relay's user and password: the file given with --smtp-credentials (user on the first
// line, password on the second), else the environment.
bool readSmtpCredentials(ServerOptions &options) {
    // The environment values are read first so that they stand when no file is given. A file that
    // opens replaces both, and value() gives an empty array for a missing line, so a one-line file
    // leaves the password empty.
    options.smtp.user = qEnvironmentVariable("VANTLE_SMTP_USER");
    options.smtp.password = qEnvironmentVariable("VANTLE_SMTP_PASSWORD");
    if (options.smtpCredentialsFile.isEmpty())
        return true;
    QFile file(options.smtpCredentialsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vantle-server: cannot read the SMTP credentials file %s\n",
                     qPrintable(options.smtpCredentialsFile));
        return false;
    }
    // Splitting on '\n' and then removing '\r' accepts both line ends. For example,
    // "bob\r\npw\r\n" gives the user "bob" and the password "pw".
    const QList<QByteArray> lines = file.readAll().split('\n');
    options.smtp.user = QString::fromUtf8(lines.value(0)).remove(QLatin1Char('\r'));
    options.smtp.password = QString::fromUtf8(lines.value(1)).remove(QLatin1Char('\r'));
    return true;
}

// The PostgreSQL password from the first line of --database-password-file; empty when no file
// is given.
std::optional<QString> readDatabasePassword(const ServerOptions &options) {
    // An empty QString means no password from a file and is passed on to Database::configure;
    // nullopt is kept for failures, on which main exits.
    if (options.databasePasswordFile.isEmpty())
        return QString();
    QFile file(options.databasePasswordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vantle-server: cannot read the database password file %s\n",
                     qPrintable(options.databasePasswordFile));
        return std::nullopt;
    }
    // Only the first line counts, and its line end is stripped so that a trailing newline is not
    // taken as part of the password.
    const QString password =
        QString::fromUtf8(file.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    if (password.isEmpty()) {
        std::fprintf(stderr, "vantle-server: the database password file %s is empty\n",
                     qPrintable(options.databasePasswordFile));
        return std::nullopt;
    }
    return password;
}

// The data folder 0700 and the files in it 0600, also those an older version or another umask
// left readable.
std::optional<QString> keepPrivate(const QString &folder) {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create the data folder ") + folder;
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    // lstat does not follow links, so a symbolic link standing in place of the folder is refused
    // rather than followed to wherever it points.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return QStringLiteral("the data folder %1 is not a folder").arg(folder);
    // The 07777 mask includes the setuid, setgid and sticky bits, so a folder with mode 02700 is
    // also reset to exactly 0700; chmod runs only when the mode differs.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("cannot make the data folder %1 private").arg(folder);
    // Only entries directly in the folder are covered, dot-files included; subfolders are not
    // walked.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        // Links are skipped so that chmod never changes a file outside the folder through a link.
        if (file.isSymLink())
            continue;
        const QByteArray name = QFile::encodeName(file.absoluteFilePath());
        // Only regular files with some group or other bit set are changed, and they keep just the
        // owner bits: 0644 becomes 0600, and 0755 becomes 0700. A file whose lstat fails is passed
        // over.
        if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
            (info.st_mode & 077) != 0 && ::chmod(name.constData(), info.st_mode & 0700) != 0)
            return QStringLiteral("cannot make %1 private").arg(file.absoluteFilePath());
    }
    // nullopt means the folder is in order; a string is the message that main prints.
    return std::nullopt;
}

// "sign-version KEY.pem VERSION URL SHA256": prints the signature, and on standard error the
// public key the program must have in its settings.
int signVersion(const QStringList &arguments) {
    bool ok = false;
    // The version is the second argument, after the key path. The ok flag rejects text that is not
    // a number, and version < 1 rejects zero and negatives.
    const qint64 version = arguments.value(1).toLongLong(&ok);
    if (arguments.size() != 4 || !ok || version < 1) {
        std::fprintf(stderr, "usage: vantle-server sign-version KEY.pem VERSION URL SHA256\n"
                             "(KEY.pem: an Ed25519 private key, such as openssl genpkey "
                             "-algorithm ed25519 makes)\n");
        // Exit code 2 marks a usage error and 1 a runtime failure, as main does for option errors.
        return 2;
    }
    QFile keyFile(arguments.at(0));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vantle-server: cannot read %s\n", qPrintable(arguments.at(0)));
        return 1;
    }
    QByteArray pem = keyFile.readAll();
    QString publicKey;
    const QString signature = vantle::update_signature::sign(pem, version, arguments.at(2),
                                                             arguments.at(3), &publicKey);
    // The PEM bytes are overwritten once sign has used them, so the private key does not stay in
    // this buffer.
    pem.fill('\0');
    // sign reports an unusable key by giving an empty signature.
    if (signature.isEmpty()) {
        std::fprintf(stderr, "vantle-server: %s is not an Ed25519 private key\n",
                     qPrintable(arguments.at(0)));
        return 1;
    }
    // The public key goes to standard error and the signature alone to standard output, so the
    // output can be captured as it stands.
    std::fprintf(stderr, "public key: %s\n", qPrintable(publicKey));
    std::printf("%s\n", qPrintable(signature));
    return 0;
}

} // namespace

// Process limits are set first, then the arguments are handled, then credentials and the database,
// and only then the server key and the server. Each failure prints to standard error and exits
// with 1, or with 2 for bad options.
int main(int argc, char **argv) {
    // Everything the service writes (the store, its journal, keys) is for its own user only.
    ::umask(077);
    // Each connection is a descriptor: as many as the system allows this user.
    if (rlimit files {}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        // Raising the soft limit up to the hard limit needs no privilege. A failing setrlimit is
        // ignored, and the old limit stays.
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantle-server"));
    // mid(1) drops the program name.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    // Help is looked for anywhere among the arguments, before any parsing, so it works even next
    // to options that would not parse.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::printf("%s", qPrintable(serverUsage()));
        return 0;
    }
    // Offline: signs a version for set-version with the maker's Ed25519 key; needs no store.
    if (arguments.value(0) == QLatin1String("sign-version"))
        return signVersion(arguments.mid(1));
    QString error;
    auto options = parseServerOptions(arguments, error);
    if (!options) {
        std::fprintf(stderr, "vantle-server: %s\n%s", qPrintable(error), qPrintable(serverUsage()));
        return 2;
    }
    options->aiKey = qEnvironmentVariable("VANTLE_AI_KEY");
    // Admin commands need no SMTP credentials. For the server, a credentials file that cannot be
    // read stops startup.
    if (!options->admin && !readSmtpCredentials(*options))
        return 1;
    Mailer::globalInit();
    Database::setClockOffsetFile(options->devClockFile);
    const auto databasePassword = readDatabasePassword(*options);
    if (!databasePassword)
        return 1;
    // This is only a warning: a password inside the --database URL is still used, and startup goes
    // on.
    if (!QUrl(options->databaseUrl).password().isEmpty())
        std::fprintf(stderr, "vantle-server: every local user can read the password in "
                             "--database; give it with --database-password-file or PGPASSWORD\n");
    // With no data folder given, the privacy step is skipped, and Database::configure gets the
    // empty value.
    if (!options->dataDir.isEmpty()) {
        if (auto problem = keepPrivate(options->dataDir)) {
            std::fprintf(stderr, "vantle-server: %s\n", qPrintable(*problem));
            return 1;
        }
    }
    if (auto problem =
            Database::configure(options->dataDir, options->databaseUrl, *databasePassword)) {
        std::fprintf(stderr, "vantle-server: %s\n", qPrintable(*problem));
        return 1;
    }
    // Migration runs before both admin commands and the server, so both work on the current
    // schema.
    if (auto problem = Database::migrate()) {
        std::fprintf(stderr, "vantle-server: %s\n", qPrintable(*problem));
        return 1;
    }
    // Admin commands return here, before the server key is loaded.
    if (options->admin)
        return runAdminCommand(options->adminArguments);
    // The key tokens and e-mail codes are hashed with; instances sharing a store share it.
    const QString keyPath = options->serverKeyFile.isEmpty()
                                ? QDir(options->dataDir).filePath(QStringLiteral("server.key"))
                                : options->serverKeyFile;
    // The key path defaults to server.key in the data folder. With an empty data folder, QDir
    // resolves that name against the working directory.
    if (auto problem = Secrets::loadServerKey(keyPath)) {
        std::fprintf(stderr, "vantle-server: %s\n", qPrintable(*problem));
        return 1;
    }
    // The store is handed the key's check value to compare. A problem is printed together with the
    // key path, so that the wrong file can be found.
    if (auto problem = Database::checkServerKey(Secrets::serverKeyCheck())) {
        std::fprintf(stderr, "vantle-server: %s (%s)\n", qPrintable(*problem), qPrintable(keyPath));
        return 1;
    }
    // The server's return value becomes the process exit code.
    return runCloudServer(*options);
}
