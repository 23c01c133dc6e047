/*
 * Schedules one malloc_trim on a single-shot timer owned by the application object. Each call
 * restarts the timer, so a burst of calls leads to one trim kTrimDelayMs after the last of them.
 */
#include "HeapTrim.h"

#include <QCoreApplication>
#include <QTimer>
#include <malloc.h>

namespace vantle {

namespace {

constexpr int kTrimDelayMs = 1500;

} // namespace

void trimHeapSoon() {
    static QTimer *timer = nullptr;
    if (!timer) {
        auto *app = QCoreApplication::instance();
        // Without an application object nothing is scheduled.
        if (!app)
            return;
        timer = new QTimer(app);
        timer->setSingleShot(true);
        timer->setInterval(kTrimDelayMs);
        QObject::connect(timer, &QTimer::timeout, [] { ::malloc_trim(0); });
        // The timer is deleted with the application, so the pointer is cleared too; a later call
        // then finds no application and returns.
        QObject::connect(app, &QObject::destroyed, [] { timer = nullptr; });
    }
    timer->start();
}

} // namespace vantle
