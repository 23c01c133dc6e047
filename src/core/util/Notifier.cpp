/*
 * Routes notices and save requests through one process-wide Notifier, built on first use. Each
 * free function emits the matching signal on it, and whatever is connected to that object acts on
 * the request.
 */
#include "Notifier.h"

namespace vantle {

Notifier &Notifier::instance() {
    static Notifier notifier;
    return notifier;
}

void showToastFlat(const QString &title, const QString &description, const QString &kind,
                   int durationMs) {
    Q_EMIT Notifier::instance().toastRequested(title, description, kind, durationMs);
}

void showBottomNotice(const QString &title, const QString &message, int durationMs) {
    Q_EMIT Notifier::instance().bottomNoticeRequested(title, message, durationMs);
}

void saveOpenWork() {
    Q_EMIT Notifier::instance().saveRequested();
}

} // namespace vantle
