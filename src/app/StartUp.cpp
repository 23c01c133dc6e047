#include "StartUp.h"
#include "hosts/HostsLogic.h"
#include "logic/HostServiceLogic.h"
#include "session/TermLogic.h"
#include "session/TermPage.h"

#include "ErrorHooks.h"
#include "logic/ActiveStatusServiceLogic.h"
#include "http/HttpService.h"
#include "http/NoticeApi.h"
#include "http/ServerSettings.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "shell/HomePage.h"
#include "hosts/HostsPage.h"
#include "i18n/Messages.h"
#include "shell/MenuPage.h"
#include "shell/MyApp.h"
#include "shell/PageRegistry.h"
#include "settings/ConfigsPage.h"
#include "store/HiveHelper.h"
#include "util/Console.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcStartUp, "vantle.startup", QtInfoMsg)

namespace vantle {

namespace {
constexpr int kLegacyImportDelayMs = 3000;

// The one-time import of the earlier version's store; nothing to import until its reader exists.
void runLegacyImport() {}

// "--server-url=", "--feedback-url=" and "--agreement-url=" store the cloud service's addresses.
void applyAddressOptions() {
    const struct {
        const char *option;
        Result<void> (*store)(const QString &);
    } options[] = {{"--server-url=", &ServerSettings::setBaseUrl},
                   {"--feedback-url=", &ServerSettings::setFeedbackUrl},
                   {"--agreement-url=", &ServerSettings::setUserAgreementUrl}};
    for (const QString &argument : QCoreApplication::arguments()) {
        for (const auto &option : options) {
            if (!argument.startsWith(QLatin1String(option.option)))
                continue;
            const QString value = argument.mid(int(qstrlen(option.option)));
            if (auto stored = option.store(value); !stored)
                consoleLine(stored.error());
        }
    }
}
} // namespace

QCoro::Task<StartedProgram> startUp() {
    QElapsedTimer clock;
    clock.start();
    auto step = [&clock](const char *what) {
        qCDebug(lcStartUp) << what << clock.elapsed() << "ms";
    };
    auto init = co_await HiveHelper::instance().initHive();
    step("store open");
    if (!init) {
        reportUncaught(init.error());
        co_return StartedProgram{};
    }
    // The HTTP service registers the record services and the navigation controllers; each
    // service loads its box. The layouts of every record were registered with the store when
    // it was initialised, so nothing is decoded without them.
    if (!httpService())
        setHttpService(new HttpService(qApp));
    step("services loaded");
    Registry::instance().putNew<ActiveStatusServiceLogic>();
    applyAddressOptions();
    MenuPage::setNoticeSource([] { return NoticeApi::getNew(); });

    QTimer::singleShot(kLegacyImportDelayMs, [] {
        consoleLine(QStringLiteral("导入旧数据"));
        runLegacyImport();
    });

    PageRegistry::instance().registerPage(QStringLiteral("/hosts"), [] { return new HostsPage; });
    PageRegistry::instance().registerPage(QStringLiteral("/term"), [] { return new TermPage; });
    HostsLogic::setTermOpener([](const QString &hostId, int pane) {
        if (HostModelPtr host = Registry::instance().putNew<HostServiceLogic>().getHostById(hostId))
            Registry::instance().putNew<TermLogic>().createTerm(host, pane);
    });
    PageRegistry::instance().registerPage(QStringLiteral("/setting"),
                                          [] { return new ConfigsPage; });

    static Messages *messages = nullptr;
    if (!messages) {
        messages = new Messages;
        QCoreApplication::installTranslator(messages);
    }
    step("before window");
    // The theme and the interface font exist before the first widget is built.
    auto *app = new MyApp;
    auto *window = new HomePage;
    app->setParent(window);
    app->setHome(window);
    step("window built");
    window->placeOnScreen();
    window->show();
    window->activateWindow();
    window->raise();
    step("window shown");
    app->start();
    httpService()->startUpPing();
    step("started");
    co_return StartedProgram{window, app};
}

} // namespace vantle
