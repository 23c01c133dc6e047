#pragma once

#include <QPointer>
#include <QWidget>

namespace vantle {

// Shows the toasts and bottom notices that any part of the program requests (util/Notifier.h)
// over the window it is placed in: toasts stack at the top right, notices at the bottom.
class ToastHost : public QObject {
    Q_OBJECT
public:
    explicit ToastHost(QWidget *window);

    void showToast(const QString &title, const QString &description, const QString &kind,
                   int durationMs);
    // durationMs 0: three seconds.
    void showBottomNotice(const QString &title, const QString &message, int durationMs = 0);

    // The toasts now on screen, newest last (tests read them).
    QList<QWidget *> visibleToasts() const;
    QWidget *bottomNotice() const { return m_notice; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutToasts();

    QWidget *m_window;
    QList<QPointer<QWidget>> m_toasts;
    QPointer<QWidget> m_notice;
};

} // namespace vantle
