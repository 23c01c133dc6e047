// The program's entry point. The window is not built yet: start-up opens the data store,
// registers the record services (each loads its box), prints the data folder and ends.

#include "logic/RecordServices.h"
#include "store/HiveHelper.h"
#include "util/Console.h"
#include "util/ErrorLog.h"
#include "util/LocalTime.h"

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<> startUp(int &exitCode) {
    auto init = co_await vantle::HiveHelper::instance().initHive();
    if (!init) {
        vantle::reportBackgroundError(init.error());
        exitCode = 1;
        QCoreApplication::exit(exitCode);
        co_return;
    }
    vantle::registerRecordServices();
    vantle::consoleLine(QStringLiteral("Data folder: ") +
                        vantle::HiveHelper::instance().dataFolder());
    QCoreApplication::exit(exitCode);
}

} // namespace

int main(int argc, char *argv[]) {
    vantle::pinLocalTimeZone();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VantlePro"));
    int exitCode = 0;
    QTimer::singleShot(0, &app, [&exitCode] { startUp(exitCode); });
    const int code = app.exec();
    return code != 0 ? code : exitCode;
}
