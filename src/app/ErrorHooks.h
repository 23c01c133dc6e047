#pragma once

#include <QApplication>

namespace vantle {

// Interface errors reported by Qt go to the console and the error log.
void installInterfaceErrorHook();

// An application whose event handlers may throw: an escaping exception is written to the
// console and the error log, and the program goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override;
};

// Reports an uncaught error with its stack trace (console and error log).
void reportUncaught(const QString &error);

} // namespace vantle
