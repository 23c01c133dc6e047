// vantle-server: the self-hostable cloud service of VantlePro.

#include "AdminCommands.h"
#include "CloudServer.h"
#include "Database.h"
#include "Mailer.h"
#include "ServerOptions.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <cstdio>
#include <optional>

using namespace vantle::server;

namespace {

// The relay's user and password: the file given with --smtp-credentials (user on the first
// line, password on the second), else the environment.
bool readSmtpCredentials(ServerOptions &options) {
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
    const QList<QByteArray> lines = file.readAll().split('\n');
    options.smtp.user = QString::fromUtf8(lines.value(0)).remove(QLatin1Char('\r'));
    options.smtp.password = QString::fromUtf8(lines.value(1)).remove(QLatin1Char('\r'));
    return true;
}

// The PostgreSQL password from the first line of --database-password-file; empty when no file
// is given.
std::optional<QString> readDatabasePassword(const ServerOptions &options) {
    if (options.databasePasswordFile.isEmpty())
        return QString();
    QFile file(options.databasePasswordFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vantle-server: cannot read the database password file %s\n",
                     qPrintable(options.databasePasswordFile));
        return std::nullopt;
    }
    const QString password =
        QString::fromUtf8(file.readLine()).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    if (password.isEmpty()) {
        std::fprintf(stderr, "vantle-server: the database password file %s is empty\n",
                     qPrintable(options.databasePasswordFile));
        return std::nullopt;
    }
    return password;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantle-server"));
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::printf("%s", qPrintable(serverUsage()));
        return 0;
    }
    QString error;
    auto options = parseServerOptions(arguments, error);
    if (!options) {
        std::fprintf(stderr, "vantle-server: %s\n%s", qPrintable(error), qPrintable(serverUsage()));
        return 2;
    }
    options->aiKey = qEnvironmentVariable("VANTLE_AI_KEY");
    if (!options->admin && !readSmtpCredentials(*options))
        return 1;
    Mailer::globalInit();
    Database::setClockOffsetFile(options->devClockFile);
    const auto databasePassword = readDatabasePassword(*options);
    if (!databasePassword)
        return 1;
    if (!QUrl(options->databaseUrl).password().isEmpty())
        std::fprintf(stderr, "vantle-server: every local user can read the password in "
                             "--database; give it with --database-password-file or PGPASSWORD\n");
    if (auto problem =
            Database::configure(options->dataDir, options->databaseUrl, *databasePassword)) {
        std::fprintf(stderr, "vantle-server: %s\n", qPrintable(*problem));
        return 1;
    }
    if (auto problem = Database::migrate()) {
        std::fprintf(stderr, "vantle-server: %s\n", qPrintable(*problem));
        return 1;
    }
    if (options->admin)
        return runAdminCommand(options->adminArguments);
    return runCloudServer(*options);
}
