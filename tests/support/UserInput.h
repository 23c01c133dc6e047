#pragma once

// A user's clicks, keys and menu choices, delivered from inside the running event loop as the
// window system delivers them: a timer fires inside the loop the test is waiting in, the event is
// sent, and the loop goes on, so deferred deletes, queued resumes and focus changes happen in the
// order they do for a person. Calling QTest's click functions straight from a test body instead
// runs them outside any loop, where a dialog's deferred delete waits until the test ends.

#include <QPoint>
#include <QString>
#include <Qt>
#include <chrono>
#include <functional>

class QWidget;

namespace vantle::test {

// Runs action from a zero timer inside a running event loop and returns once it has returned
// (a menu or dialog it runs with exec() included) and the loop has run for settle afterwards.
void inLoop(const std::function<void()> &action,
            std::chrono::milliseconds settle = std::chrono::milliseconds(50));

// A left click (or another button) at pos (the centre when null) of widget, inside the loop.
void clickInLoop(QWidget *widget, Qt::MouseButton button = Qt::LeftButton, QPoint pos = {});
// Keys as typed: a key press and release sent to the widget that has the keyboard focus.
void keyInLoop(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Text as typed, one key a character, to the widget that has the keyboard focus at each key.
void typeInLoop(const QString &text);

// Arms a choice: as soon as a visible menu shows an enabled item with this text, the item is
// clicked from inside the loop that runs the menu. Arm it before the action that opens the
// menu, then perform that action with inLoop or clickInLoop. Yields nothing; see menuItemPicked.
void pickMenuItemWhenShown(const QString &text,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));
// Whether the last armed choice found its item and clicked it.
bool menuItemPicked();
// The texts of the items of the menu shown now (visible, top level), for a test that checks them;
// empty when no menu is shown.
QStringList shownMenuItems();

// The visible top-level widget of type T, waiting at most limit for one to appear.
template<typename T>
T *waitForWindow(std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace vantle::test

#include "UserInput.inl"
