// vantle-server: the self-hostable cloud service of VantlePro.

#include "AdminCommands.h"
#include "CloudServer.h"
#include "Database.h"
#include "ServerOptions.h"

#include <QCoreApplication>
#include <cstdio>

using namespace vantle::server;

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
    if (auto problem = Database::configure(options->dataDir, options->databaseUrl)) {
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
