#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace vantle {

class HomePage;
class MyApp;

struct StartedProgram {
    QPointer<HomePage> window;
    QPointer<MyApp> app;
    // Without a window: why the program could not start (its data could not be opened).
    QString failure;
};

// The start-up order: the store, the services, the stored layouts, the scheduled legacy import,
// the window, the application object; then a terminal tab for each address
// ("ssh://[user@]host[:port]"). Errors are reported by the caller's hooks.
QCoro::Task<StartedProgram> startUp(QStringList addresses = {});

// Opens a terminal tab to each address, without saving a host, and brings the window forward;
// an address that cannot be read is reported to the user. Requests that come before the
// window exists wait for it.
void openAddresses(const QStringList &addresses);

// Whether a person can answer dialogs (false on the offscreen and minimal platforms, where a
// dialog would wait for ever): messages then go to standard error only.
bool isInteractive();

} // namespace vantle
