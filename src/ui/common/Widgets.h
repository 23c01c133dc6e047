#pragma once

// Room ui/common: includes only the rooms below it (i18n, theme); none of them includes it.

// Small pieces the pages share: labels that never read their text as rich text, and the titled
// question dialog.

#include <QString>

#include <functional>

class QLabel;
class QLayout;
class QWidget;

namespace vantle {

class NewDialog;

// A label showing text as it stands.
QLabel *plainLabel(const QString &text, QWidget *parent);
// A tooltip for text from outside (a server, a file): shown as it stands, never as markup.
QString plainToolTip(const QString &text);
// A bold plain label of the given pixel size.
QLabel *heading(const QString &text, QWidget *parent, int pixels = 18);

// Rows rebuilt after an event that one of them may have sent (a row's own button): the old
// holder is hidden and deleted once the event is over, and a new, empty one named name takes
// its place in holder.
QWidget *renewHolder(QWidget *&holder, QWidget *parent, const QString &name = QString());
// The same for every widget of a layout: taken out, hidden, deleted after the event.
void clearLayoutLater(QLayout *layout);

// A titled question with "取消" and the confirm button; confirmed runs after the dialog closed.
// A red confirm button marks an action that removes something; extra, when given, stands under
// the text; name is the content's object name.
NewDialog *askQuestion(const QString &title, const QString &text, QWidget *anchor,
                       std::function<void()> confirmed, bool red = false,
                       const QString &confirmText = QStringLiteral("确定"), QWidget *extra = nullptr,
                       const QString &name = QStringLiteral("question"));

} // namespace vantle
