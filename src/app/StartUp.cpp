#include "StartUp.h"

#include "ErrorHooks.h"
#include "SshUrl.h"
#include "openssh/SshConfig.h"
#include "account/AccountPages.h"
#include "account/SyncPasswordDialogs.h"
#include "hosts/HostsLogic.h"
#include "hosts/HostsPage.h"
#include "http/HttpService.h"
#include "http/NoticeApi.h"
#include "http/ServerSettings.h"
#include "i18n/Messages.h"
#include "logic/ActiveStatusServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "common/LegacyStore.h"
#include "market/CommandMarketPage.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "notes/NotesPage.h"
#include "session/TermLogic.h"
#include "workspace/TermPage.h"
#include "settings/ConfigsPage.h"
#include "shell/HomePage.h"
#include "shell/MenuPage.h"
#include "shell/MyApp.h"
#include "shell/PageRegistry.h"
#include "store/HiveHelper.h"
#include "util/Console.h"
#include "util/HeapTrim.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUuid>
#include <cstdio>
#include <pwd.h>
#include <qcoro/qcorosignal.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcStartUp, "vantle.startup", QtInfoMsg)

namespace vantle {

namespace {
constexpr int kLegacyImportDelayMs = 3000;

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
QPointer<HomePage> &mainWindow() {
    // A QPointer, so it is null before startUp publishes the window and again once the window is
    // destroyed.
    static QPointer<HomePage> window;
    return window;
}

QStringList &waitingAddresses() {
    static QStringList addresses;
    return addresses;
}

QString localUserName() {
    // The login name from the password database; $USER only when there is no entry.
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

// The secret service did not give the store key: the user may unlock the keyring and try again.
QCoro::Task<bool> askKeyRetry(QString reason) {
    consoleLine(reason);
    // Without someone to answer, the caller is told not to retry.
    if (!isInteractive())
        co_return false;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("VantlePro"),
                    QStringLiteral("VantlePro cannot get the key of its stored passwords from the "
                                   "desktop's secret service."),
                    QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(reason);
    QPushButton *retry = box.addButton(QStringLiteral("Try again"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    // Opened without a nested loop: the coroutine suspends until the box finishes. Only "Try
    // again" yields true; any other way of closing counts as no.
    box.open();
    co_await qCoro(&box, &QDialog::finished);
    co_return box.clickedButton() == retry;
}

void openAddress(const QString &text) {
    Result<SshAddress> address = parseSshUrl(text);
    // An unreadable address is reported on the console, on standard error and, when interactive,
    // in a dialog. No tab is opened for it.
    if (!address) {
        consoleLine(address.error());
        std::fprintf(stderr, "%s\n", qPrintable(address.error()));
        if (isInteractive()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("VantlePro"), address.error(),
                            QMessageBox::Ok, mainWindow());
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return;
    }
    consoleLine(QStringLiteral("Opening %1").arg(text));
    auto host = std::make_shared<HostModel>();
    // A fresh id each time, so two tabs to the same address never share a host record.
    host->id = QStringLiteral("address-") + QUuid::createUuid().toString(QUuid::Id128);
    // An alias of ~/.ssh/config gives the user and port the address leaves open; its real
    // host name is looked up again as the connection starts.
    const SshConfigEntry configured = SshConfig::load().resolve(address->host);
    host->ipAddress = address->host;
    host->port = address->port == 22 && configured.port ? *configured.port : address->port;
    // The user comes from the address first, then from ~/.ssh/config, then from the local login.
    host->username = !address->user.isEmpty()      ? address->user
                     : !configured.user.isEmpty() ? configured.user
                                                  : localUserName();
    host->groupId = QStringLiteral("default");
    QString shownHost = address->host;
    // IPv6 hosts are bracketed so the port stays readable, for example "u@[::1]:2200".
    if (shownHost.contains(QLatin1Char(':')))
        shownHost = QStringLiteral("[%1]").arg(shownHost);
    host->name = QStringLiteral("%1@%2").arg(host->username, shownHost);
    if (host->port != 22)
        host->name += QStringLiteral(":%1").arg(host->port);
    Registry::instance().putNew<TermLogic>().createTerm(host, 0, false);
    goToPage(QStringLiteral("term"));
}
} // namespace

bool isInteractive() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void openAddresses(const QStringList &addresses) {
    // Before the window exists, addresses are only queued. An empty list just brings the window
    // forward.
    HomePage *window = mainWindow();
    if (!window) {
        waitingAddresses() += addresses;
        return;
    }
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    for (const QString &address : addresses)
        openAddress(address);
}

QCoro::Task<StartedProgram> startUp(QStringList addresses) {
    QElapsedTimer clock;
    clock.start();
    // Logs the milliseconds since start-up at debug level in the vantle.startup category.
    auto step = [&clock](const char *what) {
        qCDebug(lcStartUp) << what << clock.elapsed() << "ms";
    };
    auto init = co_await HiveHelper::instance().initHive(&askKeyRetry);
    step("store open");
    // The caller receives no window, only the reason, and shows it before exiting.
    if (!init) {
        reportUncaught(init.error());
        co_return StartedProgram{{}, {}, init.error()};
    }
    // The HTTP service registers the record services and the navigation controllers; each
    // service loads its box. The layouts of every record were registered with the store when
    // it was initialised, so nothing is decoded without them.
    if (!httpService())
        setHttpService(new HttpService(qApp));
    installCloudSync();
    step("services loaded");
    Registry::instance().putNew<ActiveStatusServiceLogic>();
    applyAddressOptions();
    MenuPage::setNoticeSource([] { return NoticeApi::getNew(); });

    // Runs on the event loop three seconds later. mainWindow() is read when the timer fires, not
    // now.
    QTimer::singleShot(kLegacyImportDelayMs, [] {
        consoleLine(QStringLiteral("导入旧数据"));
        // Registering its reader runs it; an imported store's file may then be removed.
        runLegacyImport(mainWindow());
    });

    PageRegistry::instance().registerPage(QStringLiteral("/hosts"), [] { return new HostsPage; });
    PageRegistry::instance().registerPage(QStringLiteral("/term"), [] { return new TermPage; });
    HostsLogic::setTermOpener([](const QString &hostId, int pane) {
        if (HostModelPtr host = Registry::instance().putNew<HostServiceLogic>().getHostById(hostId))
            Registry::instance().putNew<TermLogic>().createTerm(host, pane);
    });
    PageRegistry::instance().registerPage(QStringLiteral("/setting"),
                                          [] { return new ConfigsPage; });
    PageRegistry::instance().registerPage(QStringLiteral("/login"), [] { return new LoginPage; });
    PageRegistry::instance().registerPage(QStringLiteral("/command_market"),
                                          [] { return new CommandMarketPage; });
    PageRegistry::instance().registerPage(QStringLiteral("/note"), [] { return new NotesPage; });

    // Static, so the translator is installed only once even if startUp runs again.
    static Messages *messages = nullptr;
    if (!messages) {
        messages = new Messages;
        QCoreApplication::installTranslator(messages);
    }
    step("before window");
    // The theme and the interface font exist before the first widget is built.
    auto *app = new MyApp;
    auto *window = new HomePage;
    // The application object is deleted with the window.
    app->setParent(window);
    app->setHome(window);
    step("window built");
    window->placeOnScreen();
    window->show();
    window->activateWindow();
    window->raise();
    step("window shown");
    trimHeapSoon();
    app->start();
    httpService()->startUpPing();
    step("started");
    // Published only now, so requests before this point were queued.
    mainWindow() = window;
    // std::exchange empties the queue. Addresses queued from later starts are opened first, then
    // this start's own.
    openAddresses(std::exchange(waitingAddresses(), {}) + addresses);
    co_return StartedProgram{window, app, {}};
}

} // namespace vantle
