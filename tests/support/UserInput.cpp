/*
 * Delivers simulated input from inside the running event loop. inLoop queues an action on a zero
 * timer and spins waitUntil until it has returned, so an action that starts a nested loop (a
 * menu's exec) keeps the outer wait open. The click, key and text helpers wrap QTest calls in it.
 * pickMenuItemWhenShown arms a 10 ms poll that clicks the matching item of whichever visible
 * top-level menu appears, recording success in a file-wide flag that menuItemPicked reads.
 */
#include "UserInput.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace vantle::test {

using namespace std::chrono_literals;

namespace {

// Reset by each arm and set by the poll just before its click.
bool g_picked = false;

// The first visible QMenu among the top-level widgets; that list has no set order, so with two
// menus open either may be returned.
QMenu *shownMenu() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
            return menu;
    return nullptr;
}

} // namespace

void inLoop(const std::function<void()> &action, std::chrono::milliseconds settle) {
    bool returned = false;
    QTimer::singleShot(0, qApp, [&] {
        action();
        returned = true;
    });
    // The loop below is where the timer fires; an action that runs a loop of its own (a menu's
    // exec) keeps this wait open until it returns.
    waitUntil([&] { return returned; }, 60s);
    runEventsFor(settle);
}

void clickInLoop(QWidget *widget, Qt::MouseButton button, QPoint pos) {
    // Guarded because the press itself may delete the widget, e.g. by closing its dialog; the
    // release is skipped then.
    QPointer<QWidget> target(widget);
    inLoop([&] {
        if (!target)
            return;
        // QPoint(0, 0) counts as null, so a click at the top-left corner cannot be asked for: it
        // lands at the centre.
        const QPoint at = pos.isNull() ? target->rect().center() : pos;
        QTest::mousePress(target, button, Qt::NoModifier, at);
        if (target)
            QTest::mouseRelease(target, button, Qt::NoModifier, at);
    });
}

void keyInLoop(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    inLoop([&] {
        // Focus is looked up when the timer fires, not at the call; if no widget has focus,
        // nothing is sent.
        if (QWidget *focus = QApplication::focusWidget())
            QTest::keyClick(focus, key, modifiers);
    }, 10ms);
}

void typeInLoop(const QString &text) {
    // One inLoop per character, so a focus change caused by one key takes effect before the next;
    // there is 1 ms of settle after each key and 20 ms at the end.
    for (const QChar c : text)
        inLoop([&] {
            if (QWidget *focus = QApplication::focusWidget())
                QTest::keyClicks(focus, QString(c));
        }, 1ms);
    runEventsFor(20ms);
}

void pickMenuItemWhenShown(const QString &text, std::chrono::milliseconds limit) {
    g_picked = false;
    // Parented to qApp so it is destroyed with the application if it is never deleted sooner.
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    const QDeadlineTimer deadline(limit);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, text, deadline] {
        // On expiry the poll removes itself and g_picked stays false.
        if (deadline.hasExpired()) {
            poll->deleteLater();
            return;
        }
        QMenu *menu = shownMenu();
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (action->text() != text || !action->isEnabled() || !action->isVisible())
                continue;
            const QRect where = menu->actionGeometry(action);
            // An empty rectangle means the item cannot be clicked yet; the poll tries again on its
            // next tick.
            if (where.isEmpty())
                return;
            // Stopped and flagged before the click, because the click runs the action's
            // consequences at once and the poll must not fire again meanwhile.
            poll->stop();
            poll->deleteLater();
            g_picked = true;
            // Pointer over the item first, as a person moves to it, then the click.
            QTest::mouseMove(menu, where.center());
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, where.center());
            return;
        }
    });
    poll->start();
}

bool menuItemPicked() {
    return g_picked;
}

QStringList shownMenuItems() {
    // Separators and hidden items are left out; disabled items are included.
    QStringList out;
    if (QMenu *menu = shownMenu())
        for (QAction *action : menu->actions())
            if (!action->isSeparator() && action->isVisible())
                out << action->text();
    return out;
}

} // namespace vantle::test
