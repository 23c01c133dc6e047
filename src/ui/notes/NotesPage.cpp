/*
 * Shows a grid of note cards with a search box and group selector, and switches a stacked widget
 * to a rich-text or Markdown editor while a note is being edited. The controls call NotesLogic,
 * and its reactive state drives the widgets. Note-list changes rebuild the cards on a later
 * event-loop turn. Group and selection changes refill the selector. Changes to editing and
 * currentNote swap the stack. Cards are plain frames watched by the page's event filter, which
 * restyles on hover and opens on a left-button release, identifying each card by its "cardId"
 * property. Bottom sheets and dialogs cover new notes, note options, and group creation, moving,
 * renaming and deletion.
 */
#include "NotesPage.h"

#include "NotesLogic.h"
#include "NotesParts.h"
#include "common/BottomSheet.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace vantle {

namespace notes {

// Sheet and dialog callbacks that can outlive the page reach the controller through this function
// instead of through a captured page.
NotesLogic &logic() { return Registry::instance().putNew<NotesLogic>(); }

QToolButton *iconButton(IconName icon, const QString &name, const QString &tip, QWidget *parent,
                        int size) {
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    // The icon is tinted with the theme's text colour once, when the button is made.
    button->setIcon(themedIcon(icon, Theme::current().text, size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The outlined style is transparent with a hint-coloured border that turns to the primary colour
// on focus. The filled style uses the text colour at 8% alpha. It is written as HexArgb, because
// the default name() drops the alpha.
QString fieldStyle(bool outlined) {
    const Theme &theme = Theme::current();
    return outlined ? QStringLiteral("QLineEdit{background:transparent;border:1px solid %1;"
                                     "border-radius:8px;padding:6px 10px;color:%2;}"
                                     "QLineEdit:focus{border-color:%3;}")
                          .arg(theme.hint().name(), theme.text.name(), theme.primary.name())
                    : QStringLiteral("QLineEdit{background:%1;border:none;border-radius:8px;"
                                     "padding:8px 10px;color:%2;}")
                          .arg(theme.withAlpha(theme.text, 0.08).name(QColor::HexArgb),
                               theme.text.name());
}

} // namespace notes

using notes::fieldStyle;
using notes::iconButton;
using notes::logic;

namespace {

constexpr int kCardGap = 8;
// The grid always has four columns; only the card size follows the viewport width.
constexpr int kColumns = 4;
// The leading new-note card carries this id instead of a note id, and the event filter checks for
// it.
const QString kNewCardId = QStringLiteral("add");
// Selector data for the all-groups entry. The change-group dialog also uses it for "no group".
const QString kAllGroups = QStringLiteral("all");

// A card stands out from the page: a little darker in the light theme, and in the dark theme
// the page lit by the theme's text colour, strongly enough to tell the cards apart from it.
QString cardStyle(const QString &objectName, bool hovered) {
    const Theme &theme = Theme::current();
    // In the light theme, the background brightness factor is 0.97 normally and 0.9 when hovered.
    QColor fill = adjustColorBrightness(theme.background, hovered ? 0.9 : 0.97);
    if (theme.dark) {
        // In the dark theme, each channel is mixed from the background and text colours. With a
        // black background and white text, every channel becomes 0.10, or 0.16 when hovered.
        const double share = hovered ? 0.16 : 0.10;
        fill = QColor::fromRgbF(
            float(theme.background.redF() * (1 - share) + theme.text.redF() * share),
            float(theme.background.greenF() * (1 - share) + theme.text.greenF() * share),
            float(theme.background.blueF() * (1 - share) + theme.text.blueF() * share));
    }
    // The ID selector limits the rule to the card frame itself, so its child labels and buttons
    // keep their own backgrounds.
    return QStringLiteral("#%1{background:%2;border-radius:10px;}").arg(objectName, fill.name());
}

QLabel *sizedLabel(const QString &text, int pixels, QWidget *parent) {
    QLabel *label = plainLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    return label;
}

// A label that shows one line and elides what does not fit.
class OneLineLabel : public QLabel {
public:
    OneLineLabel(const QString &text, int pixels, QWidget *parent)
        : QLabel(parent), m_full(text) {
        setTextFormat(Qt::PlainText);
        QFont f = font();
        f.setPixelSize(pixels);
        setFont(f);
        setMinimumWidth(10);
        // The Ignored width policy and small minimum let the card's layout squeeze the label below
        // its text width; resizeEvent then elides the text to fit.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(QString());
    }
    const QString &fullText() const { return m_full; }

protected:
    // Text is set only here, so the label is blank until its first resize. Line breaks become
    // spaces so that a multi-line preview stays on one line.
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        QString line = m_full;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        setText(fontMetrics().elidedText(line, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

} // namespace

// --- the grid ---------------------------------------------------------------------------------

NotesPage::NotesPage(QWidget *parent)
    : QWidget(parent), m_logic(logic()) {
    setObjectName(QStringLiteral("notesPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_gridPage = new QWidget(m_stack);
    auto *column = new QVBoxLayout(m_gridPage);
    column->setContentsMargins(16, 44, 16, 10); // the window's buttons sit above the tool row
    column->setSpacing(12);
    auto *tools = new QHBoxLayout;
    tools->setSpacing(8);
    // The box starts with the stored keyword, so a search stays visible when the page is built
    // again.
    m_search = new QLineEdit(m_logic.state().searchKeyword(), m_gridPage);
    m_search->setObjectName(QStringLiteral("noteSearch"));
    m_search->setPlaceholderText(QStringLiteral("搜索框"));
    m_search->setStyleSheet(fieldStyle(true));
    m_search->setClearButtonEnabled(true);
    tools->addWidget(m_search, 1);
    m_groups = new QComboBox(m_gridPage);
    m_groups->setObjectName(QStringLiteral("noteGroupSelector"));
    m_groups->setMinimumWidth(150);
    tools->addWidget(m_groups);
    QToolButton *addGroup = iconButton(IconName::Plus, QStringLiteral("addNoteGroup"),
                                       QStringLiteral("新建分组"), m_gridPage);
    QToolButton *manage = iconButton(IconName::Edit, QStringLiteral("manageNoteGroups"),
                                     QStringLiteral("分组管理"), m_gridPage);
    tools->addWidget(addGroup);
    tools->addWidget(manage);
    column->addLayout(tools);

    m_scroll = new QScrollArea(m_gridPage);
    m_scroll->setObjectName(QStringLiteral("noteGridScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The grid's size is set by placeCards, not by the scroll area.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea,#noteGrid,#noteGridScroll>QWidget{background:transparent;}"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_grid = new QWidget;
    m_grid->setObjectName(QStringLiteral("noteGrid"));
    m_grid->setAutoFillBackground(false);
    m_scroll->setWidget(m_grid);
    // The filter catches viewport resizes and lays out the cards again.
    m_scroll->viewport()->installEventFilter(this);
    column->addWidget(m_scroll, 1);
    m_stack->addWidget(m_gridPage);

    // Every keystroke runs searchNotes, which refreshes the list.
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_logic.searchNotes(text); });
    // activated fires only on a user's choice and not on fillGroups' setCurrentIndex. Empty data
    // falls back to "all".
    connect(m_groups, &QComboBox::activated, this, [this](int index) {
        const QString value = m_groups->itemData(index).toString();
        m_logic.filterNotesByGroup(value.isEmpty() ? kAllGroups : value);
    });
    connect(addGroup, &QToolButton::clicked, this, [this] { addGroupDialog(); });
    connect(manage, &QToolButton::clicked, this, [this] { groupManagerDialog(); });

    // Several list changes in one turn lead to one rebuild through rebuildSoon.
    m_logic.notes().state().notes.subscribe(this, [this] { rebuildSoon(); });
    m_logic.groups().state().noteGroups.subscribe(this, [this] { fillGroups(); });
    m_logic.state().selectedGroupId.subscribe(this, [this] { fillGroups(); });
    // The switch is deferred because openEditor sets currentNote and then editing. The queued call
    // sees both values, and the second queued call finds the note already open.
    m_logic.state().editing.subscribe(this, [this] {
        QTimer::singleShot(0, this, [this] { showEditorOrGrid(); });
    });
    m_logic.state().currentNote.subscribe(this, [this] {
        QTimer::singleShot(0, this, [this] { showEditorOrGrid(); });
    });
    // Builds the first view synchronously. A list change from refresh schedules another rebuild.
    fillGroups();
    m_logic.refresh();
    rebuild();
    showEditorOrGrid();
}

QList<QWidget *> NotesPage::cards() const { return m_cards; }

void NotesPage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const Theme &theme = Theme::current();
    // The background is filled first, then a diagonal tint at 10% alpha in a fixed colour per
    // theme, fading to transparent at the bottom right.
    painter.fillRect(rect(), theme.background);
    QLinearGradient tint(rect().topLeft(), rect().bottomRight());
    const QColor start = theme.dark ? QColor(0x60, 0x7D, 0x8B) : QColor(0x21, 0x96, 0xF3);
    QColor faded = start;
    faded.setAlphaF(0.10);
    tint.setColorAt(0, faded);
    faded.setAlphaF(0);
    tint.setColorAt(1, faded);
    painter.fillRect(rect(), tint);
}

void NotesPage::fillGroups() {
    // The selection is read before clear(), and signals are blocked so that refilling emits
    // nothing. A selection that is empty or names a group no longer listed shows index 0, the
    // all-groups entry.
    const QString selected = m_logic.state().selectedGroupId();
    QSignalBlocker block(m_groups);
    m_groups->clear();
    m_groups->addItem(QStringLiteral("全部分组"), kAllGroups);
    for (const NoteGroupModelPtr &group : m_logic.groups().state().noteGroups())
        m_groups->addItem(group->name, group->id);
    const int at = m_groups->findData(selected);
    m_groups->setCurrentIndex(at < 0 ? 0 : at);
}

void NotesPage::rebuildSoon() {
    // The flag merges repeated calls. For example, a keyword and group refresh sets the notes
    // twice, but only one rebuild runs.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void NotesPage::rebuild() {
    for (QWidget *card : std::as_const(m_cards))
        card->deleteLater();
    m_cards.clear();
    // The new cards start unhovered, so any remembered hover id would be stale.
    m_hoveredCard.clear();
    m_cards.append(newNoteCard());
    for (const NoteModelPtr &note : m_logic.notes().state().notes())
        m_cards.append(noteCard(note));
    // Widgets created under an already visible parent are not shown automatically.
    for (QWidget *card : std::as_const(m_cards))
        card->show();
    placeCards();
}

void NotesPage::placeCards() {
    // A width floor of 200 keeps the cards sized before the viewport has its real width. For
    // example, at width 800 the card width is (800 - 24) / 4 = 194 and the height is 97. Card 5
    // sits at (202, 105).
    const int width = std::max(200, m_scroll->viewport()->width());
    const int cardWidth = (width - kCardGap * (kColumns - 1)) / kColumns;
    const int cardHeight = cardWidth / 2;
    for (int i = 0; i < m_cards.size(); ++i)
        m_cards[i]->setGeometry((i % kColumns) * (cardWidth + kCardGap),
                                (i / kColumns) * (cardHeight + kCardGap), cardWidth, cardHeight);
    // The count is rounded up to whole rows, and the trailing gap is removed. For example, 6 cards
    // make 2 rows, giving a height of 2 * 105 - 8 = 202.
    const int rows = (int(m_cards.size()) + kColumns - 1) / kColumns;
    m_grid->resize(width, std::max(0, rows * (cardHeight + kCardGap) - kCardGap));
}

void NotesPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Deferred so that the viewport already has its new width when placeCards reads it.
    QTimer::singleShot(0, this, [this] { placeCards(); });
}

QWidget *NotesPage::newNoteCard() {
    auto *card = new QFrame(m_grid);
    card->setObjectName(QStringLiteral("noteCard_add"));
    card->setProperty("cardId", kNewCardId);
    card->setAttribute(Qt::WA_StyledBackground);
    // WA_Hover makes the frame receive hover events for the filter. The label below ignores the
    // mouse, so clicks land on the frame.
    card->setAttribute(Qt::WA_Hover);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(cardStyle(card->objectName(), false));
    auto *layout = new QVBoxLayout(card);
    auto *plus = new QLabel(card);
    plus->setPixmap(iconPixmap(IconName::Plus, Theme::current().hint(), 48, devicePixelRatioF()));
    plus->setAlignment(Qt::AlignCenter);
    plus->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(plus);
    card->installEventFilter(this);
    return card;
}

QWidget *NotesPage::noteCard(const NoteModelPtr &note) {
    auto *card = new QFrame(m_grid);
    // The object name is also the style-sheet ID selector in cardStyle, built from a fixed prefix
    // and the note id.
    card->setObjectName(QStringLiteral("noteCard_") + QString(note->id).replace(QLatin1Char('-'), QLatin1Char('_')));
    card->setProperty("cardId", note->id);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setAttribute(Qt::WA_Hover);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(cardStyle(card->objectName(), false));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 10, 8, 6);
    layout->setSpacing(4);
    auto *title = new OneLineLabel(note->title, 18, card);
    title->setObjectName(QStringLiteral("noteCardTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    // The preview uses the note's plain text without surrounding whitespace.
    auto *preview = new OneLineLabel(note->plainText.trimmed(), 13, card);
    preview->setObjectName(QStringLiteral("noteCardText"));
    preview->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().hint().name()));
    layout->addWidget(preview);
    layout->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    QLabel *time = sizedLabel(note->updatedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), 12, card);
    time->setObjectName(QStringLiteral("noteCardTime"));
    time->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().hint().name()));
    bottom->addWidget(time);
    QToolButton *more = iconButton(IconName::MoreHorizontal, QStringLiteral("noteMore"),
                                   QStringLiteral("更多"), card, 18);
    const NoteModelPtr shown = note;
    // The button is not made mouse-transparent, so its click opens the options and does not reach
    // the card. The lambda keeps the note as it was when the card was built.
    connect(more, &QToolButton::clicked, this, [this, shown] { openNoteOptions(shown); });
    bottom->addWidget(more);
    layout->addLayout(bottom);
    // Labels pass mouse events through, so presses and releases over the text are seen by the
    // card's filter.
    for (QLabel *label : card->findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->installEventFilter(this);
    return card;
}

void NotesPage::setHovered(const QString &id) {
    // Repeated Enter and HoverEnter events for one card end here, before any restyle. An empty id
    // restyles every card as unhovered.
    if (m_hoveredCard == id)
        return;
    m_hoveredCard = id;
    for (QWidget *card : std::as_const(m_cards))
        card->setStyleSheet(cardStyle(card->objectName(), card->property("cardId").toString() == id));
}

bool NotesPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        QTimer::singleShot(0, this, [this] { placeCards(); });
        // Returns false so that the viewport still handles its own resize.
        return false;
    }
    auto *card = qobject_cast<QWidget *>(watched);
    // Cards queued for deletion are already out of m_cards, so their late events are ignored.
    if (!card || !m_cards.contains(card))
        return QWidget::eventFilter(watched, event);
    const QString id = card->property("cardId").toString();
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        setHovered(id);
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        // A Leave from the previous card may arrive after the next card's Enter. Clearing only a
        // matching id keeps the new hover.
        if (m_hoveredCard == id)
            setHovered(QString());
        break;
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A release outside the card, after dragging off it, opens nothing.
        if (mouse->button() != Qt::LeftButton || !card->rect().contains(mouse->position().toPoint()))
            break;
        // The action runs after the event has been handled. The note is looked up again by id, so
        // the editor gets the stored version, and a note deleted in the meantime opens nothing.
        QTimer::singleShot(0, this, [this, id] {
            if (id == kNewCardId) {
                openNewNoteSheet();
                return;
            }
            if (NoteModelPtr note = m_logic.storedNote(id))
                m_logic.openEditor(note);
        });
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void NotesPage::showEditorOrGrid() {
    const NoteModelPtr note = m_logic.state().currentNote();
    // Either a cleared editing flag or a null note returns to the grid. The editor is then deleted
    // and the pointer cleared, so the next open builds a fresh one.
    if (!m_logic.state().editing() || !note) {
        m_stack->setCurrentWidget(m_gridPage);
        if (m_editor) {
            m_stack->removeWidget(m_editor);
            m_editor->deleteLater();
            m_editor = nullptr;
        }
        return;
    }
    if (auto *open = qobject_cast<NoteEditorBase *>(m_editor.data());
        open && open->note()->id == note->id)
        return; // the editor already shows it (a save replaced the note)
    if (m_editor) {
        m_stack->removeWidget(m_editor);
        m_editor->deleteLater();
    }
    // Type 1 opens the Markdown editor, and any other type opens the rich-text editor.
    if (note->type == 1)
        m_editor = new NoteEditorMarkdownPage(note, m_stack);
    else
        m_editor = new NoteEditorPage(note, m_stack);
    m_stack->addWidget(m_editor);
    m_stack->setCurrentWidget(m_editor);
}

void NotesPage::openNewNoteSheet() {
    // The QPointer drops the choice if the page is destroyed before the sheet answers.
    QPointer<NotesPage> page(this);
    openBottomSheet(this, {QStringLiteral("富文本"), QStringLiteral("MarkDown")},
                    [page](const QString &entry) {
                        if (!page)
                            return;
                        NotesLogic &notes = logic();
                        // "MarkDown" gives type 1, and any other entry gives 0. The new note goes
                        // only to the editor and is not stored here.
                        notes.openEditor(notes.createNewNote(entry == QLatin1String("MarkDown") ? 1 : 0));
                    });
}

void NotesPage::openNoteOptions(const NoteModelPtr &note) {
    QPointer<NotesPage> page(this);
    openBottomSheet(this, {QStringLiteral("更改分组"), QStringLiteral("锁定"), QStringLiteral("删除")},
                    [page, note](const QString &entry) {
                        if (!page)
                            return;
                        // Entries are matched by their text. Any entry other than the first two is
                        // treated as delete.
                        if (entry == QStringLiteral("更改分组")) {
                            page->changeGroupDialog(note);
                        } else if (entry == QStringLiteral("锁定")) {
                            showToastFlat(QStringLiteral("该功能内部测试中"), QStringLiteral("提示"),
                                          QStringLiteral("warning"));
                        } else {
                            // The confirmation callback captures only the id and uses logic(), so
                            // it does not depend on the page or the card's note pointer.
                            const QString id = note->id;
                            askQuestion(QStringLiteral("删除笔记"), QStringLiteral("是否确定删除该笔记?"), page,
                                        [id] {
                                            if (const Result<void> removed = logic().deleteNote(id); !removed)
                                                showToastFlat(QStringLiteral("删除失败"), removed.error(),
                                                              QStringLiteral("error"), 4000);
                                        }, true);
                        }
                    });
}

NewDialog *NotesPage::changeGroupDialog(const NoteModelPtr &note) {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("changeNoteGroup"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(heading(QStringLiteral("更改分组"), content));
    auto *choice = new QComboBox(content);
    choice->setObjectName(QStringLiteral("noteGroupChoice"));
    // The no-group entry carries "all", and a note with an empty groupId also preselects it.
    choice->addItem(QStringLiteral("无分组"), kAllGroups);
    for (const NoteGroupModelPtr &group : m_logic.groups().state().noteGroups())
        choice->addItem(group->name, group->id);
    const int at = choice->findData(note->groupId.isEmpty() ? kAllGroups : note->groupId);
    choice->setCurrentIndex(at < 0 ? 0 : at);
    layout->addWidget(choice);
    NewDialog *dialog = showNewDialog(content, 340, this);
    if (!dialog)
        return nullptr;
    const QString id = note->id;
    // The stored note is read again by id and copied, so the move applies to the latest version
    // and leaves the shared object unchanged. updateNote then reloads the list. Choosing the
    // current group still saves.
    connect(choice, &QComboBox::activated, dialog, [dialog, choice, id](int index) {
        const QString groupId = choice->itemData(index).toString();
        dialog->close();
        NotesLogic &notes = logic();
        NoteModelPtr stored = notes.storedNote(id);
        if (!stored)
            return;
        auto moved = std::make_shared<NoteModel>(*stored);
        moved->groupId = groupId;
        if (const Result<void> saved = notes.updateNote(moved); !saved)
            showToastFlat(QStringLiteral("更改分组失败"), saved.error(), QStringLiteral("error"), 4000);
    });
    return dialog;
}

NewDialog *NotesPage::addGroupDialog() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("addNoteGroupDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(heading(QStringLiteral("新建分组"), content));
    layout->addWidget(plainLabel(QStringLiteral("分组名称"), content));
    auto *name = new QLineEdit(content);
    name->setObjectName(QStringLiteral("noteGroupName"));
    name->setStyleSheet(fieldStyle(false));
    layout->addWidget(name);
    auto *confirm = new QPushButton(QStringLiteral("确认"), content);
    confirm->setObjectName(QStringLiteral("确认"));
    layout->addWidget(confirm, 0, Qt::AlignRight);
    NewDialog *dialog = showNewDialog(content, 340, this);
    if (!dialog)
        return nullptr;
    // The button and Enter share this handler. An empty name does nothing. On failure the dialog
    // stays open with the name, so it can be tried again.
    auto create = [dialog, name] {
        if (name->text().isEmpty())
            return;
        auto group = std::make_shared<NoteGroupModel>();
        group->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        group->name = name->text();
        group->createdAt = QDateTime::currentDateTime();
        group->updatedAt = group->createdAt;
        group->syncStatus = 0;
        group->version = 0;
        if (const Result<void> added = logic().groups().addGroup(group); !added) {
            showToastFlat(QStringLiteral("新建分组失败"), added.error(), QStringLiteral("error"), 4000);
            return;
        }
        dialog->close();
    };
    connect(confirm, &QPushButton::clicked, dialog, create);
    connect(name, &QLineEdit::returnPressed, dialog, create);
    name->setFocus();
    return dialog;
}

NewDialog *NotesPage::groupManagerDialog() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("noteGroupManager"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(heading(QStringLiteral("分组管理"), content));
    auto *scroll = new QScrollArea(content);
    scroll->setFixedSize(300, 500);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea,#noteGroupList{background:transparent;}"));
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("noteGroupList"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    // The empty-state label is row 0. Group rows are inserted after it and before the stretch.
    QLabel *empty = plainLabel(QStringLiteral("暂无分组，可用页面上的“+”新建"), list);
    empty->setObjectName(QStringLiteral("noteGroupsEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color:%1;padding:24px 0;").arg(Theme::current().hint().name()));
    rows->addWidget(empty);
    rows->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 0, Qt::AlignHCenter);
    NewDialog *dialog = showNewDialog(content, 360, this);
    if (!dialog)
        return nullptr;

    // A rename is stored when the field is left or Enter is pressed, not on every key.
    auto commit = [](QLineEdit *field) {
        const QString id = field->property("groupId").toString();
        NoteGroupModelPtr group = logic().groups().getGroupById(id);
        // Unknown ids, empty text and unchanged names are skipped, so untouched fields store
        // nothing.
        if (!group || field->text().isEmpty() || field->text() == group->name)
            return;
        auto renamed = std::make_shared<NoteGroupModel>(*group);
        renamed->name = field->text();
        renamed->updatedAt = QDateTime::currentDateTime();
        if (const Result<void> saved = logic().groups().updateGroup(renamed); !saved)
            showToastFlat(QStringLiteral("重命名失败"), saved.error(), QStringLiteral("error"), 4000);
    };
    // Held in a shared pointer because fill is copied into the subscription; every copy compares
    // against one list.
    auto shownIds = std::make_shared<QStringList>();
    auto fill = [list, rows, commit, shownIds, empty, this] {
        QStringList ids;
        const QList<NoteGroupModelPtr> groups = logic().groups().state().noteGroups();
        for (const NoteGroupModelPtr &group : groups)
            ids << group->id;
        // Rows are rebuilt only when the ids or their order change, so a rename leaves the fields
        // being edited in place.
        if (ids == *shownIds)
            return; // a rename: the rows already show it
        *shownIds = ids;
        empty->setVisible(ids.isEmpty());
        // Only rows directly under the list are removed, and each one is deleted later.
        for (QWidget *row : list->findChildren<QWidget *>(QStringLiteral("noteGroupRow"), Qt::FindDirectChildrenOnly))
            row->deleteLater();
        int index = 0;
        for (const NoteGroupModelPtr &group : groups) {
            auto *row = new QWidget(list);
            row->setObjectName(QStringLiteral("noteGroupRow"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto *field = new QLineEdit(group->name, row);
            field->setObjectName(QStringLiteral("noteGroupNameField"));
            field->setProperty("groupId", group->id);
            field->setStyleSheet(fieldStyle(false));
            line->addWidget(field, 1);
            QToolButton *remove = iconButton(IconName::Delete, QStringLiteral("deleteNoteGroup"),
                                             QStringLiteral("删除分组"), row);
            line->addWidget(remove);
            rows->insertWidget(1 + index++, row);
            connect(field, &QLineEdit::editingFinished, field, [field, commit] { commit(field); });
            const QString id = group->id;
            // The check covers all stored notes, not only those the grid shows, so a group with
            // notes hidden by the filters is also kept.
            connect(remove, &QToolButton::clicked, this, [id] {
                // Every stored note counts, whatever the list shows now.
                for (const NoteModelPtr &note : logic().notes().allNotes())
                    if (note->groupId == id) {
                        showBottomNotice(QStringLiteral("错误"), QStringLiteral("分组中还有笔记，无法删除"));
                        return;
                    }
                // The delete runs on a later turn, with qApp as context, so it does not depend on
                // the row or page that issued it.
                QTimer::singleShot(0, qApp, [id] {
                    if (const Result<void> removed = logic().groups().deleteGroup(id); !removed)
                        showToastFlat(QStringLiteral("删除失败"), removed.error(), QStringLiteral("error"), 4000);
                });
            });
        }
    };
    fill();
    // The subscription is tied to the dialog's lifetime. The refill is deferred to a later turn.
    logic().groups().state().noteGroups.subscribe(dialog, [fill, dialog] {
        QTimer::singleShot(0, dialog, fill);
    });
    // On close, every name field is committed, so an edit that never lost focus is still stored;
    // unchanged names are skipped.
    connect(dialog, &NewDialog::closed, this, [list, commit] {
        for (QLineEdit *field : list->findChildren<QLineEdit *>(QStringLiteral("noteGroupNameField")))
            commit(field);
    });
    return dialog;
}

} // namespace vantle
