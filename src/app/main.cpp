// The program's entry point: the error hooks first, then the guarded start-up.

#include "ErrorHooks.h"
#include "StartUp.h"
#include "util/LocalTime.h"

#include <QTimer>

int main(int argc, char *argv[]) {
    vantle::installInterfaceErrorHook();
    vantle::pinLocalTimeZone();
    vantle::GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VantlePro"));
    QTimer::singleShot(0, &app, [] {
        [&]() -> QCoro::Task<> {
            try {
                co_await vantle::startUp();
            } catch (const std::exception &e) {
                vantle::reportUncaught(QString::fromUtf8(e.what()));
            }
        }();
    });
    return app.exec();
}
