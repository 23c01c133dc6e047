// The program's entry point: the error hooks first, then one program per user (a later start
// hands its addresses to the running one), then the guarded start-up.

#include "ErrorHooks.h"
#include "SingleInstance.h"
#include "SshUrl.h"
#include "StartUp.h"
#include "shell/HomePage.h"
#include "store/HiveHelper.h"
#include "util/LocalTime.h"

#include <QMessageBox>
#include <QTimer>
#include <cstdio>

namespace {

// A start that cannot go on: the reason on standard error and, where someone can read it, in a
// dialog.
void tellStartFailure(const QString &title, const QString &details) {
    std::fprintf(stderr, "%s\n%s\n", qPrintable(title), qPrintable(details));
    std::fflush(stderr);
    if (!vantle::isInteractive())
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("VantlePro"), title, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(details);
    box.exec();
}

} // namespace

int main(int argc, char *argv[]) {
    vantle::installInterfaceErrorHook();
    vantle::pinLocalTimeZone();
    vantle::GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VantlePro"));
    // Ties the window to its desktop entry (icon, ssh:// handler).
    QGuiApplication::setDesktopFileName(QStringLiteral("vantlepro"));

    QStringList addresses;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &argument : arguments) {
        if (!vantle::looksLikeAddress(argument))
            continue;
        if (auto address = vantle::parseSshUrl(argument); !address) {
            tellStartFailure(QStringLiteral("VantlePro cannot open this address."),
                             address.error());
            return 2;
        }
        addresses << argument;
    }

    vantle::SingleInstance instance;
    switch (instance.claim(addresses)) {
    case vantle::SingleInstance::Role::HandedOver:
        return 0;
    case vantle::SingleInstance::Role::Failed:
        tellStartFailure(QStringLiteral("VantlePro is already running but did not answer."),
                         instance.error());
        return 1;
    case vantle::SingleInstance::Role::Alone:
        std::fprintf(stderr, "A later start cannot hand over to this one: %s\n",
                     qPrintable(instance.error()));
        break;
    case vantle::SingleInstance::Role::First:
        break;
    }
    // Handled after the hand-over's own handler has returned (opening may show a dialog).
    QObject::connect(&instance, &vantle::SingleInstance::requested, &app,
                     [](const QStringList &requested) { vantle::openAddresses(requested); },
                     Qt::QueuedConnection);

    QTimer::singleShot(0, &app, [addresses] {
        [](QStringList addresses) -> QCoro::Task<> {
            try {
                vantle::StartedProgram started = co_await vantle::startUp(addresses);
                if (!started.window) {
                    tellStartFailure(
                        QStringLiteral("VantlePro cannot open its data: %1").arg(started.failure),
                        QStringLiteral("Data folder: %1")
                            .arg(vantle::HiveHelper::documentsDataFolder()));
                    QCoreApplication::exit(1);
                }
            } catch (const std::exception &e) {
                vantle::reportUncaught(QString::fromUtf8(e.what()));
                tellStartFailure(QStringLiteral("VantlePro could not start: %1")
                                     .arg(QString::fromUtf8(e.what())),
                                 QStringLiteral("Data folder: %1")
                                     .arg(vantle::HiveHelper::documentsDataFolder()));
                QCoreApplication::exit(1);
            }
        }(addresses);
    });
    return app.exec();
}
