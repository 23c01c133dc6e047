// What the notes page and its editors share: the notes' logic, the small icon buttons, the
// fields' look. Private to this folder.
#pragma once

#include "common/Icons.h"

#include <QString>

class QToolButton;
class QWidget;

namespace vantle {

class NotesLogic;

namespace notes {

NotesLogic &logic();
QToolButton *iconButton(IconName icon, const QString &name, const QString &tip, QWidget *parent,
                        int size = 20);
QString fieldStyle(bool outlined);

} // namespace notes

} // namespace vantle
