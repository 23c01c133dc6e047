#pragma once

// Small pieces the host editor's pages share: headings, captioned inputs, icon buttons and the
// button row of the editor's own dialogs.

#include <QColor>
#include <QString>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QWidget;

namespace vantle {

class NewDialog;

enum class EditorIcon { Add, Edit, Delete };

QLabel *editorHeading(const QString &text, QWidget *parent);
// A caption above an input.
QWidget *captioned(const QString &caption, QWidget *input, QWidget *parent);
// A round icon button; its icon follows the theme.
QToolButton *editorIconButton(EditorIcon icon, const QString &toolTip, QWidget *parent);
void restyleIconButton(QToolButton *button);
// "取消" (flat) and the confirming button, right aligned.
QHBoxLayout *dialogButtons(QPushButton *cancel, QPushButton *confirm);
// A scroll area over body that lets the dialog's panel show through.
QScrollArea *editorScroll(QWidget *body, QWidget *parent);
// The background of a list row on the editor's pages.
QColor editorRowColor();
// Opens content as a dialog over the window of anchor, width in pixels; the buttons close it.
NewDialog *openEditorDialog(QWidget *content, int width, QWidget *anchor, QPushButton *cancel);
// A hidden red line for the reason an input cannot be stored; it hides again when shown text
// is cleared with setText("").
QLabel *fieldError(const QString &objectName, QWidget *parent);
void showFieldError(QLabel *error, const QString &text);
// Asks before deleting something that hosts still use: title, question, "取消" and a red "确定"
// that runs confirmed and closes the dialog.
NewDialog *confirmDeleteInUse(const QString &title, const QString &question, QWidget *anchor,
                              std::function<void()> confirmed);

} // namespace vantle
