#pragma once

// Toasts and bottom notices requested from any layer. The interface places the toast host and
// the bottom bar and listens here; without an interface (tests, tools) requests only announce.

#include <QObject>
#include <QString>

namespace vantle {

class Notifier : public QObject {
    Q_OBJECT
public:
    static Notifier &instance();

Q_SIGNALS:
    // kind: "success", "error", "info" or "warning".
    void toastRequested(const QString &title, const QString &description, const QString &kind,
                        int durationMs);
    // durationMs 0: the bar's own duration.
    void bottomNoticeRequested(const QString &title, const QString &message, int durationMs);
    // Every open editor stores what it holds now: the program is about to back up and quit.
    void saveRequested();
};

inline constexpr int kDefaultToastMs = 2000;

// A toast with a title, a description and a kind; two seconds unless a duration is given.
void showToastFlat(const QString &title, const QString &description, const QString &kind,
                   int durationMs = kDefaultToastMs);
// The plainer notification at the bottom of the window, for a few seconds unless a duration is
// given.
void showBottomNotice(const QString &title, const QString &message, int durationMs = 0);
// Asks every open editor to store what it holds (before a backup and the end of the program).
void saveOpenWork();

} // namespace vantle
