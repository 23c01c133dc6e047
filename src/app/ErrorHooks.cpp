/*
 * Routes Qt's messages and escaping exceptions to the console and the error log. Every Qt message
 * still reaches the previous handler, or standard error when there was none. Critical and fatal
 * messages are also written to the log with a stack trace. Exceptions that escape event delivery
 * are reported with a trace, and the program goes on.
 */
#include "ErrorHooks.h"

#include "util/Console.h"
#include "util/ErrorLog.h"

#include <execinfo.h>

#include <cstdio>

namespace vantle {

namespace {

QString stackTrace() {
    // At most 48 frames are captured. Frame 0 is this function, so the loop starts at 1. If
    // backtrace_symbols returns null, the loop never runs and the trace is empty. One free
    // releases the whole array.
    void *frames[48];
    const int count = ::backtrace(frames, 48);
    char **symbols = ::backtrace_symbols(frames, count);
    QString trace;
    for (int i = 1; symbols && i < count; ++i)
        trace += QString::fromLocal8Bit(symbols[i]) + QLatin1Char('\n');
    std::free(symbols);
    return trace;
}

QtMessageHandler previousHandler = nullptr;
// Per-thread guard: a critical message raised while the log is being written is printed but not
// logged again, so logging cannot recurse.
thread_local bool inHandler = false;

void interfaceErrorHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
    // Every type was printed above; only critical and fatal messages go on to the log.
    if ((type != QtCriticalMsg && type != QtFatalMsg) || inHandler)
        return;
    inHandler = true;
    logErrorToFile(QLatin1String(kInterfaceErrorLabel) + QLatin1Char('\n') + message +
                   QLatin1Char('\n') + stackTrace());
    inHandler = false;
}

} // namespace

void installInterfaceErrorHook() { previousHandler = qInstallMessageHandler(interfaceErrorHandler); }

void reportUncaught(const QString &error) {
    const QString trace = stackTrace();
    consoleLine(QLatin1String(kGeneralErrorLabel) + QLatin1Char(' ') + error);
    consoleLine(QStringLiteral("StackTrace: ") + trace);
    logErrorToFile(QLatin1String(kGeneralErrorLabel) + QLatin1Char('\n') + error + QLatin1Char('\n') +
                   trace);
}

bool GuardedApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        reportUncaught(QString::fromUtf8(e.what()));
    } catch (...) {
        reportUncaught(QStringLiteral("unknown exception"));
    }
    // Reached only after an exception. The event counts as not handled, and the program keeps
    // running.
    return false;
}

} // namespace vantle
