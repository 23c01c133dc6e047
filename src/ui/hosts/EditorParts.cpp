/*
 * Builds the small widgets that every page of the host editor shares: icon buttons drawn from
 * inline SVG in the theme's colours, headings, captioned inputs, right-aligned button rows,
 * transparent scroll areas and red error lines. restyleIconButton reads the icon kind back from a
 * property stored on the button, so it can run again after a theme change. confirmDeleteInUse puts
 * a heading, dialogButtons and openEditorDialog together into one ready dialog.
 */
#include "EditorParts.h"

#include "common/NewDialog.h"
#include "theme/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Each fragment is drawn on a 24 by 24 view box and uses the placeholder stroke "C", which
// editorIcon replaces with a real colour. A value outside the switch falls through to the empty
// string, which gives an empty, transparent icon.
const char *svgOf(EditorIcon icon) {
    switch (icon) {
    case EditorIcon::Add:
        return R"(<path d="M12 5v14M5 12h14" stroke="C" stroke-width="2.2" stroke-linecap="round"/>)";
    case EditorIcon::Edit:
        return R"(<path d="M4 20h4L19 9l-4-4L4 16z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>
                  <path d="M13.5 6.5l4 4" stroke="C" stroke-width="2"/>)";
    case EditorIcon::Delete:
        return R"(<path d="M4.5 7h15M10 4h4M6.5 7l1 13h9l1-13" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>
                  <path d="M10 11v5M14 11v5" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
    }
    return "";
}

QIcon editorIcon(EditorIcon icon, const QColor &color, int size) {
    QString body = QString::fromLatin1(svgOf(icon));
    // The quotes are part of the match, so only attribute values that are exactly C are replaced.
    // For example, stroke="C" becomes stroke="#2196f3". QColor::name() gives #RRGGBB, so any alpha
    // in the colour is dropped.
    body.replace(QLatin1String("\"C\""), QLatin1Char('"') + color.name() + QLatin1Char('"'));
    QSvgRenderer renderer(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                         "viewBox=\"0 0 24 24\">%1</svg>")
                              .arg(body)
                              .toUtf8());
    // The SVG is drawn at twice the asked size and then marked with ratio 2. A size of 18 gives a
    // 36 by 36 pixmap that lays out as 18 logical pixels and stays sharp on dense screens.
    const qreal ratio = 2.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    // A new QPixmap holds undefined pixels, so it is cleared to transparent before drawing.
    // Otherwise the corners around the strokes would show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Painting is ended before the ratio is set and the pixmap is copied into the icon.
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return QIcon(pixmap);
}

} // namespace

QLabel *editorHeading(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("editorHeading"));
    QFont font = label->font();
    font.setPixelSize(20);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QWidget *captioned(const QString &caption, QWidget *input, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new QLabel(caption, box);
    label->setObjectName(QStringLiteral("caption"));
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    label->setProperty("hint", true);
    layout->addWidget(label);
    input->setParent(box);
    layout->addWidget(input);
    return box;
}

// The icon kind is stored as an int property so that restyleIconButton can rebuild the icon later.
// A fixed 32 by 32 size with the 16px radius in the style sheet makes the hover background a
// circle.
QToolButton *editorIconButton(EditorIcon icon, const QString &toolTip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setProperty("editorIcon", int(icon));
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(32, 32);
    restyleIconButton(button);
    return button;
}

// Call this again whenever the theme changes, because the colour is baked into the pixmap. Delete
// uses the toast error colour, Add uses the theme's primary colour, and Edit uses the text colour.
void restyleIconButton(QToolButton *button) {
    const Theme &theme = Theme::current();
    const auto icon = EditorIcon(button->property("editorIcon").toInt());
    const QColor color = icon == EditorIcon::Delete ? QColor::fromRgba(ToastColors::error)
                         : icon == EditorIcon::Add  ? theme.primary
                                                    : theme.text;
    button->setIcon(editorIcon(icon, color, 18));
    button->setStyleSheet(
        QStringLiteral("QToolButton { background: transparent; border: none;"
                       " border-radius: 16px; }"
                       "QToolButton:hover { background: rgba(128,128,128,0.2); }"));
}

// The returned layout has no parent, so the caller must add it to a layout. Making confirm the
// default button lets Enter trigger it.
QHBoxLayout *dialogButtons(QPushButton *cancel, QPushButton *confirm) {
    cancel->setProperty("flat", true);
    cancel->setCursor(Qt::PointingHandCursor);
    confirm->setCursor(Qt::PointingHandCursor);
    confirm->setDefault(true);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    return row;
}

// widgetResizable makes body follow the viewport's width, and the horizontal bar is turned off.
// The object name lets the style sheet make only body transparent, not its children.
QScrollArea *editorScroll(QWidget *body, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->setObjectName(QStringLiteral("editorBody"));
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"
                                         "QWidget#editorBody { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(body);
    return scroll;
}

// Dark themes use the background brightened by a factor of 1.6. Light themes use a fixed light
// grey.
QColor editorRowColor() {
    const Theme &theme = Theme::current();
    return theme.dark ? adjustColorBrightness(theme.background, 1.6) : QColor(0xF4, 0xF5, 0xF7);
}

// cancel may be null. When showNewDialog returns null, nothing is connected and null is passed
// back.
NewDialog *openEditorDialog(QWidget *content, int width, QWidget *anchor, QPushButton *cancel) {
    NewDialog *dialog = showNewDialog(content, width, anchor);
    if (dialog && cancel)
        QObject::connect(cancel, &QPushButton::clicked, dialog, &NewDialog::close);
    return dialog;
}

// Plain text keeps messages from being read as rich text. The label stays hidden until
// showFieldError gives it non-empty text.
QLabel *fieldError(const QString &objectName, QWidget *parent) {
    auto *error = new QLabel(parent);
    error->setObjectName(objectName);
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #E53935;"));
    error->hide();
    return error;
}

void showFieldError(QLabel *error, const QString &text) {
    error->setText(text);
    error->setVisible(!text.isEmpty());
}

// content has no parent of its own and is handed to the dialog. If the dialog cannot open, null is
// returned and confirmed never runs.
NewDialog *confirmDeleteInUse(const QString &title, const QString &question, QWidget *anchor,
                              std::function<void()> confirmed) {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("deleteInUseDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(14);
    layout->addWidget(editorHeading(title, content));
    auto *text = new QLabel(question, content);
    text->setObjectName(QStringLiteral("deleteInUseQuestion"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("deleteInUseCancel"));
    auto *confirm = new QPushButton(QStringLiteral("确定"), content);
    confirm->setObjectName(QStringLiteral("deleteInUseConfirm"));
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: #E53935; color: white; }"));
    layout->addLayout(dialogButtons(cancel, confirm));
    NewDialog *dialog = openEditorDialog(content, 380, anchor, cancel);
    if (!dialog)
        return nullptr;
    // The dialog is the context object, so the connection ends when the dialog is destroyed. The
    // dialog closes first, and then confirmed runs.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, confirmed] {
        dialog->close();
        confirmed();
    });
    return dialog;
}

} // namespace vantle
