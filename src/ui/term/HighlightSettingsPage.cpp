/*
 * Builds the highlight-rules page and its add/edit dialog on top of HighlightServiceLogic. The
 * page subscribes to the service's rule list and rebuilds every card from scratch on each change,
 * so cards hold no edits of their own. The card menu's delete action and the dialog's confirm
 * button both go to the service, and the list change that follows redraws the page. The dialog
 * checks the pattern and the colour before anything is stored and shows the reasons under the
 * fields.
 */
#include "HighlightSettingsPage.h"

#include "common/NewDialog.h"
#include "logic/HighlightServiceLogic.h"
#include "theme/Theme.h"
#include "util/ErrorLog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace vantle {

namespace {

// The list scrolls inside this fixed height, so a long rule list does not grow the dialog.
constexpr int kListHeight = 420;
// Also sets the corner radius to half this size, which makes the add button a circle.
constexpr int kAddSize = 48;

// The 20 px circle in the rule's colour, grey when the colour text is not a colour.
class ColorDot : public QWidget {
public:
    ColorDot(const QColor &color, QWidget *parent)
        : QWidget(parent)
        , m_color(color) {
        setFixedSize(20, 20);
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// parseHighlightColor yields an ARGB value, so the alpha of an eight-digit colour carries over
// into the dot.
QColor dotColor(const QString &text) {
    if (const std::optional<quint32> argb = parseHighlightColor(text))
        return QColor::fromRgba(*argb);
    return QColor(0x9E, 0x9E, 0x9E);
}

QLabel *titleLabel(const QString &text, QWidget *parent, const char *name) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setPixelSize(18);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Only a failure is reported, as a background error; success says nothing.
void report(const Result<void> &result) {
    if (!result)
        reportBackgroundError(QStringLiteral("Cannot change the highlight rules: ") +
                              result.error());
}

} // namespace

// The page keeps a reference to the service from the registry, so it relies on the registry
// keeping that service alive for the page's lifetime.
HighlightSettingsPage::HighlightSettingsPage(QWidget *parent)
    : QWidget(parent)
    , m_service(Registry::instance().putNew<HighlightServiceLogic>()) {
    setObjectName(QStringLiteral("highlightSettings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(titleLabel(QStringLiteral("自定义高亮设置"), this, "highlightTitle"));

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("highlightScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->setFixedHeight(kListHeight);
    // Created without a parent; setWidget below hands it to the scroll area, which then owns and
    // deletes it.
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("highlightList"));
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_list->setStyleSheet(QStringLiteral("QWidget#highlightList { background: transparent; }"));
    m_column = new QVBoxLayout(m_list);
    m_column->setContentsMargins(0, 0, 0, kAddSize + 16); // room above the floating button
    m_column->setSpacing(10);
    scroll->setWidget(m_list);
    // Together with the transparent list and scroll area, this lets the dialog's background show
    // through behind the cards.
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll);

    const Theme &theme = Theme::current();
    // Parented to the page rather than the list, so it does not scroll and stays over the cards;
    // resizeEvent pins it to the bottom-right corner.
    m_addButton = new QPushButton(QStringLiteral("+"), this);
    m_addButton->setObjectName(QStringLiteral("highlightAdd"));
    m_addButton->setFixedSize(kAddSize, kAddSize);
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setToolTip(QStringLiteral("添加高亮"));
    // The chained arg calls fill %1 to %4 in order: primary colour, radius 24 for the 48 px
    // button, the primary brightened by 1.15 for hover, and the text colour on primary.
    m_addButton->setStyleSheet(QStringLiteral("QPushButton#highlightAdd { background: %1;"
                                              " color: %4; border-radius: %2px; padding: 0;"
                                              " font-size: 26px; }"
                                              "QPushButton#highlightAdd:hover { background: %3; }")
                                   .arg(theme.primary.name())
                                   .arg(kAddSize / 2)
                                   .arg(adjustColorBrightness(theme.primary, 1.15).name())
                                   .arg(theme.onPrimary.name()));
    connect(m_addButton, &QPushButton::clicked, this, [this] { openAddDialog(); });

    // Every change of the rule list, including those this page causes, rebuilds the cards.
    m_service.state().highlights.subscribe(this, [this] { rebuild(); });
    rebuild();
}

void HighlightSettingsPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Keeps the button 8 px from the right and bottom edges on each resize; raise keeps it above
    // the scroll area, which was added later and would otherwise cover it.
    m_addButton->move(width() - kAddSize - 8, height() - kAddSize - 8);
    m_addButton->raise();
}

void HighlightSettingsPage::rebuild() {
    // takeAt also removes the stretch added by the previous rebuild, so stretches do not pile up;
    // deleting the item frees only the layout item, not its widget.
    while (QLayoutItem *child = m_column->takeAt(0)) {
        if (QWidget *widget = child->widget()) {
            // A card's own menu may be the caller: delete it once its signals have returned.
            widget->hide();
            widget->deleteLater();
        }
        delete child;
    }
    for (const HighlightModelPtr &rule : m_service.state().highlights.value())
        m_column->addWidget(ruleCard(rule));
    // The stretch pushes the cards to the top when they are fewer than the list height holds.
    m_column->addStretch(1);
}

QWidget *HighlightSettingsPage::ruleCard(const HighlightModelPtr &rule) {
    const Theme &theme = Theme::current();
    auto *card = new QWidget(m_list);
    card->setObjectName(QStringLiteral("highlightCard"));
    // Records which rule the card shows, so it can be found by id.
    card->setProperty("ruleId", rule->id);
    // A plain QWidget paints a style-sheet background only with this attribute set.
    card->setAttribute(Qt::WA_StyledBackground);
    // On a dark theme the card is the background lightened by a factor of 1.6; on a light theme it
    // is white at alpha 200 of 255.
    const QColor fill =
        theme.dark ? adjustColorBrightness(theme.background, 1.6) : QColor(0xFF, 0xFF, 0xFF, 200);
    card->setStyleSheet(
        QStringLiteral("QWidget#highlightCard { background: %1; border-radius: 12px; }")
            .arg(fill.name(QColor::HexArgb)));
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(16, 12, 8, 12);
    layout->setSpacing(14);
    auto *dot = new ColorDot(dotColor(rule->color), card);
    dot->setObjectName(QStringLiteral("highlightColor"));
    layout->addWidget(dot, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(rule->name, card);
    name->setObjectName(QStringLiteral("highlightName"));
    // Plain text so that a name or a pattern containing markup such as "<b>" is shown literally.
    name->setTextFormat(Qt::PlainText);
    QFont font = name->font();
    font.setPixelSize(15);
    font.setBold(true);
    name->setFont(font);
    texts->addWidget(name);
    auto *regex = new QLabel(rule->regex, card);
    regex->setObjectName(QStringLiteral("highlightRegex"));
    regex->setTextFormat(Qt::PlainText);
    regex->setWordWrap(true);
    QColor muted = theme.text;
    muted.setAlphaF(0.65f);
    regex->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name(QColor::HexArgb)));
    texts->addWidget(regex);
    layout->addLayout(texts, 1);

    auto *more = new QToolButton(card);
    more->setObjectName(QStringLiteral("highlightMenu"));
    more->setText(QStringLiteral("⋮"));
    more->setAutoRaise(true);
    more->setCursor(Qt::PointingHandCursor);
    // Instant popup opens the menu on the first click instead of requiring a press on a separate
    // arrow.
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(
        QStringLiteral("QToolButton { border: none; font-size: 18px; padding: 4px 8px;"
                       " border-radius: 6px; color: %1; background: transparent; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"
                       "QToolButton:hover { background: rgba(128,128,128,0.2); }")
            .arg(theme.text.name()));
    // Parented to the button, so the menu is deleted along with its card.
    auto *menu = new QMenu(more);
    QAction *edit = menu->addAction(QStringLiteral("编辑"));
    QAction *remove = menu->addAction(QStringLiteral("删除"));
    more->setMenu(menu);
    connect(edit, &QAction::triggered, this, [this, rule] { openEditDialog(rule); });
    // The delete action needs only the id, so the lambda keeps a copy of that string instead of
    // the whole rule.
    const QString id = rule->id;
    connect(remove, &QAction::triggered, this,
            [this, id] { report(m_service.deleteHighlight(id)); });
    layout->addWidget(more, 0, Qt::AlignVCenter);
    return card;
}

NewDialog *HighlightSettingsPage::openAddDialog() {
    return openRuleDialog(nullptr);
}

NewDialog *HighlightSettingsPage::openEditDialog(const HighlightModelPtr &rule) {
    return openRuleDialog(rule);
}

// A null rule means adding: the fields start empty and the rule gets a new id and creation time
// when confirmed.
NewDialog *HighlightSettingsPage::openRuleDialog(const HighlightModelPtr &rule) {
    const bool editing = rule != nullptr;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("highlightRuleDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(8);
    layout->addWidget(titleLabel(editing ? QStringLiteral("编辑高亮") : QStringLiteral("添加高亮"),
                                 content, "highlightRuleTitle"));
    // Each field is a caption, a line edit and a hidden error label named after the edit plus
    // "Error"; showError finds the label through that name.
    auto field = [&](const QString &label, const char *name, const QString &value) {
        auto *caption = new QLabel(label, content);
        caption->setProperty("hint", true);
        layout->addSpacing(4);
        layout->addWidget(caption);
        auto *input = new QLineEdit(value, content);
        input->setObjectName(QLatin1String(name));
        input->setPlaceholderText(label);
        layout->addWidget(input);
        // The reason a text cannot be stored, shown under its field.
        auto *error = new QLabel(content);
        error->setObjectName(QLatin1String(name) + QStringLiteral("Error"));
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #E53935;"));
        error->hide();
        layout->addWidget(error);
        // Editing a field hides its error until the next confirm checks again.
        connect(input, &QLineEdit::textChanged, error, &QLabel::hide);
        return input;
    };
    auto showError = [content](QLineEdit *input, const QString &text) {
        auto *error = content->findChild<QLabel *>(input->objectName() + QStringLiteral("Error"));
        error->setText(text);
        error->show();
    };
    QLineEdit *name =
        field(QStringLiteral("高亮名称"), "highlightNameInput", editing ? rule->name : QString());
    QLineEdit *regex =
        field(QStringLiteral("高亮正则"), "highlightRegexInput", editing ? rule->regex : QString());
    QLineEdit *color = field(QStringLiteral("高亮颜色（如 #FF5733）"), "highlightColorInput",
                             editing ? rule->color : QString());
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("highlightCancel"));
    cancel->setProperty("flat", true);
    auto *confirm =
        new QPushButton(editing ? QStringLiteral("保存") : QStringLiteral("添加"), content);
    confirm->setObjectName(QStringLiteral("highlightConfirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // If no dialog can be shown, no handlers are connected and the caller gets null.
    NewDialog *dialog = showNewDialog(content, 400, this);
    if (!dialog)
        return nullptr;
    name->setFocus();
    connect(cancel, &QPushButton::clicked, dialog, &NewDialog::close);
    // Only a usable rule is stored: an expression that compiles and a colour that reads as one.
    HighlightServiceLogic *service = &m_service;
    // Both fields are checked before returning, so errors in the pattern and the colour appear
    // together.
    connect(confirm, &QPushButton::clicked, dialog, [=] {
        bool usable = true;
        // Checked separately because an empty pattern is a valid expression that matches at every
        // position.
        if (regex->text().isEmpty()) {
            showError(regex, QStringLiteral("请输入正则表达式"));
            usable = false;
        } else if (const QRegularExpression pattern(regex->text()); !pattern.isValid()) {
            showError(regex, QStringLiteral("正则表达式无效: ") + pattern.errorString());
            usable = false;
        }
        if (!parseHighlightColor(color->text())) {
            showError(color, QStringLiteral("颜色无效，请输入 3、6 或 8 位十六进制颜色，如 #FF5733"));
            usable = false;
        }
        if (!usable)
            return;
        // Both adding and editing go through addHighlight; an edit passes the rule's existing id
        // and creation time with the new texts.
        auto stored = std::make_shared<HighlightModel>();
        stored->id = editing ? rule->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
        stored->createdAt = editing ? rule->createdAt : QDateTime::currentDateTime();
        stored->name = name->text();
        stored->regex = regex->text();
        stored->color = color->text();
        report(service->addHighlight(stored));
        // The dialog closes whether or not the service stored the rule; a failure is only
        // reported.
        dialog->close();
    });
    return dialog;
}

// The page is created without a parent and handed to the shared dialog.
NewDialog *showHighlightSettings(QWidget *anchor) {
    return showNewDialog(new HighlightSettingsPage, HighlightSettingsPage::kDialogWidth, anchor);
}

} // namespace vantle
