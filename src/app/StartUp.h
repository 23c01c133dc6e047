#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace vantle {

class HomePage;
class MyApp;

struct StartedProgram {
    QPointer<HomePage> window;
    QPointer<MyApp> app;
};

// The start-up order: the store, the services, the stored layouts, the scheduled legacy import,
// the window, the application object. Errors are reported by the caller's hooks.
QCoro::Task<StartedProgram> startUp();

} // namespace vantle
