#include "StartUp.h"

#include "ErrorHooks.h"
#include "logic/ActiveStatusServiceLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "shell/HomePage.h"
#include "shell/MyApp.h"
#include "store/HiveHelper.h"
#include "util/Console.h"

#include <QTimer>

namespace vantle {

namespace {
constexpr int kLegacyImportDelayMs = 3000;

// The one-time import of the earlier version's store; nothing to import until its reader exists.
void runLegacyImport() {}
} // namespace

QCoro::Task<StartedProgram> startUp() {
    auto init = co_await HiveHelper::instance().initHive();
    if (!init) {
        reportUncaught(init.error());
        co_return StartedProgram{};
    }
    // The record services and the navigation controllers; each service loads its box. The
    // layouts of every record were registered with the store when it was initialised.
    registerRecordServices();
    Registry::instance().putNew<ActiveStatusServiceLogic>();
    Registry::instance().putNew<MenuLogic>();
    Registry::instance().putNew<IndexLogic>();

    QTimer::singleShot(kLegacyImportDelayMs, [] {
        consoleLine(QStringLiteral("导入旧数据"));
        runLegacyImport();
    });

    auto *window = new HomePage;
    auto *app = new MyApp(window, window);
    window->placeOnScreen();
    window->show();
    window->activateWindow();
    window->raise();
    app->start();
    co_return StartedProgram{window, app};
}

} // namespace vantle
