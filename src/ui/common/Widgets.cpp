/*
 * Builds the small widgets the pages share: labels and tooltips that never render markup, a bold
 * heading, and a titled confirm dialog. Two helpers retire old widgets with hide plus deleteLater,
 * so a widget whose own signal started the rebuild lives until control returns to the event loop.
 */
#include "Widgets.h"

#include "common/NewDialog.h"
#include "theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace vantle {

QLabel *plainLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // PlainText replaces the default AutoText, so text that happens to look like HTML is shown
    // literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString plainToolTip(const QString &text) {
    // A tooltip reads text that looks like markup as markup; such text goes escaped.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QLabel *heading(const QString &text, QWidget *parent, int pixels) {
    QLabel *label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setBold(true);
    label->setFont(font);
    return label;
}

NewDialog *askQuestion(const QString &title, const QString &text, QWidget *anchor,
                       std::function<void()> confirmed, bool red, const QString &confirmText,
                       QWidget *extra, const QString &name) {
    auto *content = new QWidget;
    content->setObjectName(name);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(heading(title, content));
    QLabel *body = plainLabel(text, content);
    body->setWordWrap(true);
    layout->addWidget(body);
    if (extra) {
        extra->setParent(content);
        layout->addWidget(extra);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("取消"));
    cancel->setProperty("flat", true);
    auto *ok = new QPushButton(confirmText, content);
    ok->setObjectName(confirmText);
    if (red)
        ok->setStyleSheet(QStringLiteral("QPushButton{color:%1;}").arg(Theme::current().error.name()));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // The dialog is requested only after all buttons exist; when showNewDialog gives null, no
    // click handlers are connected and the caller receives null.
    NewDialog *dialog = showNewDialog(content, 380, anchor);
    if (!dialog)
        return nullptr;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &NewDialog::close);
    // The dialog is the context object, so this handler is dropped when the dialog is destroyed;
    // confirmed is held by copy inside the lambda.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, confirmed] {
        dialog->close();
        confirmed();
    });
    return dialog;
}

QWidget *renewHolder(QWidget *&holder, QWidget *parent, const QString &name) {
    // Hiding removes the old holder from view at once, while deleteLater waits for the event loop,
    // so a button inside it that triggered this call is not destroyed during its own signal.
    if (holder) {
        holder->hide();
        holder->deleteLater();
    }
    holder = new QWidget(parent);
    if (!name.isEmpty())
        holder->setObjectName(name);
    return holder;
}

void clearLayoutLater(QLayout *layout) {
    // takeAt(0) returns null once the layout is empty, ending the loop; spacers and other items
    // without a widget are simply freed.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace vantle
