/*
 * Implements the quick-command panel and its dialogs on CommandServiceLogic and the
 * CommandViewState shared through CommandLogic. CommandPage lists the groups and commands of
 * view().currentGroupId, rebuilds on the next event-loop turn whenever the commands, groups or
 * current group change, and turns clicks on its rows into navigation, the send dialog or a context
 * menu. UseCommand fills in a command's parameters and sends the result to one terminal or to all
 * of them. AddCommand switches between CommandInfo, which creates or edits the command in
 * view().editingCommand, and CommandGroup, which manages groups. The open functions wrap these
 * widgets in NewDialog windows sized from the anchor's window, and each closes when its content
 * emits done.
 */
#include "CommandPage.h"

#include "CommandLogic.h"
#include "common/FlowLayout.h"
#include "common/Icons.h"
#include "common/LottieView.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "http/CommandMarketApi.h"
#include "http/HttpService.h"
#include "logic/CommandMarketLogic.h"
#include "logic/CommandParams.h"
#include "logic/CommandServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "term/ExpandableInputBox.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSyntaxHighlighter>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace vantle {

namespace {

// These helpers fetch the command service, the shared view state and the login status from the
// registry on every use instead of keeping them.
CommandServiceLogic &commands() {
    return Registry::instance().putNew<CommandServiceLogic>();
}
CommandViewState &view() {
    return Registry::instance().putNew<CommandLogic>().state();
}
bool signedIn() {
    return Registry::instance().putNew<UserServiceLogic>().isLogin();
}

// Creation times are local time, written as year-month-day and then hours:minutes:seconds.
QString now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A linear search over all commands. It returns null when the id is gone, for example when the
// command was deleted after a menu was opened.
CommandModelPtr commandById(const QString &id) {
    for (const CommandModelPtr &command : commands().allCommands())
        if (command->id == id)
            return command;
    return nullptr;
}

// Shell words in fixed colours, and the parameter marks.
class ShellHighlighter : public QSyntaxHighlighter {
public:
    explicit ShellHighlighter(QTextDocument *document)
        : QSyntaxHighlighter(document) {
        // The shell grammar first, in the theme's palette; the fixed words below are laid over it.
        const bool dark = Theme::current().dark;
        // Each grammar rule pairs a pattern with a colour, and later rules override earlier ones
        // where they overlap.
        auto grammar = [this](const QString &pattern, const QColor &colour, bool italic = false) {
            QTextCharFormat format;
            format.setForeground(colour);
            format.setFontItalic(italic);
            m_grammar.append({QRegularExpression(pattern), format});
        };
        // Options: one or two dashes not preceded by a word character or $, then a letter or digit
        // and more word characters or dashes, as in -l or --color.
        grammar(QStringLiteral("(?<![\\w$])-{1,2}[A-Za-z0-9][\\w-]*"),
                dark ? QColor(0x9C, 0xDC, 0xFE) : QColor(0x00, 0x5C, 0xC5));
        grammar(QStringLiteral("\\b[0-9]+\\b"),
                dark ? QColor(0xB5, 0xCE, 0xA8) : QColor(0x09, 0x86, 0x58));
        grammar(QStringLiteral("\\b(if|then|else|elif|fi|for|while|until|do|done|case|esac|in|"
                               "function|select|return|exit|export|local|sudo)\\b"),
                dark ? QColor(0xC5, 0x86, 0xC0) : QColor(0xAF, 0x00, 0xDB));
        grammar(QStringLiteral("\\|\\||&&|[|&;<>]"),
                dark ? QColor(0xD4, 0xD4, 0xD4) : QColor(0x80, 0x80, 0x80));
        // Variables as ${...}, $NAME or a $ followed by one digit or special character.
        grammar(QStringLiteral("\\$\\{[^}]*\\}|\\$[A-Za-z_][A-Za-z0-9_]*|\\$[0-9#?@*$!-]"),
                dark ? QColor(0x4F, 0xC1, 0xFF) : QColor(0x00, 0x10, 0x80));
        // Quoted strings, with the closing quote optional so that an unfinished string is coloured
        // to the end of the line. Double quotes allow backslash escapes and single quotes do not.
        grammar(QStringLiteral("\"(?:[^\"\\\\]|\\\\.)*\"?|'[^']*'?"),
                dark ? QColor(0xCE, 0x91, 0x78) : QColor(0xA3, 0x15, 0x15));
        QTextCharFormat comment;
        comment.setForeground(dark ? QColor(0x6A, 0x99, 0x55) : QColor(0x00, 0x80, 0x00));
        comment.setFontItalic(true);
        m_comment = comment;
        // Each word is placed into a whole-word pattern as it stands, with one rule per word.
        auto add = [this](const QStringList &words, QRgb colour, bool bold, bool italic) {
            QTextCharFormat format;
            format.setForeground(QColor::fromRgba(colour));
            format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
            format.setFontItalic(italic);
            for (const QString &word : words)
                m_rules.append({QRegularExpression(QStringLiteral("\\b%1\\b").arg(word)), format});
        };
        add({QStringLiteral("grep"), QStringLiteral("rm"), QStringLiteral("mv")}, 0xFFCC7832, true,
            false);
        add({QStringLiteral("ls")}, 0xFF6897BB, false, true);
        add({QStringLiteral("echo"), QStringLiteral("cat"), QStringLiteral("nano"),
             QStringLiteral("vi")},
            0xFF6897BB, true, false);
        add({QStringLiteral("cd"), QStringLiteral("pwd"), QStringLiteral("mkdir"),
             QStringLiteral("chmod"), QStringLiteral("chown")},
            0xFF4E9A06, true, false);
        QTextCharFormat marks;
        marks.setForeground(QColor::fromRgba(0xFFEEA84D));
        marks.setFontWeight(QFont::Bold);
        // Parameter marks: the {[ and ]} brackets and every $, which override the variable colour
        // set by the grammar.
        m_rules.append({QRegularExpression(QStringLiteral("\\{\\[|\\]\\}|\\$")), marks});
        QTextCharFormat ssb;
        ssb.setForeground(QColor(0xFF, 0x57, 0x22));
        ssb.setFontWeight(QFont::Bold);
        m_rules.append({QRegularExpression(QStringLiteral("\\(ssb:\\)")), ssb});
    }

protected:
    // Formats are applied in three layers: grammar rules, then the fixed words and marks, then the
    // comment. A later setFormat replaces an earlier one on the same characters.
    void highlightBlock(const QString &text) override {
        for (const auto &[pattern, format] : m_grammar) {
            QRegularExpressionMatchIterator it = pattern.globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                setFormat(int(m.capturedStart()), int(m.capturedLength()), format);
            }
        }
        // A comment: "#" at the start of a word, outside quotes, to the end of the line.
        QChar quote;
        qsizetype commentAt = -1;
        // Scans once and tracks the open quote. Inside double quotes a backslash skips the next
        // character, and inside single quotes nothing escapes. In echo "a # b" # c only the last #
        // starts the comment, and a # inside a word such as a#b starts none.
        for (qsizetype i = 0; i < text.size() && commentAt < 0; ++i) {
            const QChar c = text[i];
            if (!quote.isNull()) {
                if (c == QLatin1Char('\\') && quote == QLatin1Char('"'))
                    ++i;
                else if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                quote = c;
            } else if (c == QLatin1Char('#') && (i == 0 || text[i - 1].isSpace())) {
                commentAt = i;
            }
        }
        for (const auto &[pattern, format] : m_rules) {
            QRegularExpressionMatchIterator it = pattern.globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                setFormat(int(m.capturedStart()), int(m.capturedLength()), format);
            }
        }
        // The comment is applied last, so it overrides every colour within it.
        if (commentAt >= 0)
            setFormat(int(commentAt), int(text.size() - commentAt), m_comment);
    }

private:
    QList<std::pair<QRegularExpression, QTextCharFormat>> m_grammar;
    QList<std::pair<QRegularExpression, QTextCharFormat>> m_rules;
    QTextCharFormat m_comment;
};

// The highlighter is created with the document as its parent, and the document keeps it.
QPlainTextEdit *codeEditor(QWidget *parent, bool wrap) {
    auto *editor = new QPlainTextEdit(parent);
    editor->setObjectName(QStringLiteral("codeEditor"));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    editor->setFont(mono);
    // The send dialog wraps long lines at the widget's width, and the add form keeps each line
    // unwrapped.
    editor->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    new ShellHighlighter(editor->document());
    return editor;
}

// Deleting requires a login. After a successful delete the current group is fetched again so the
// list drops the command.
void deleteCommand(const QString &id) {
    if (!signedIn()) {
        showToastFlat(QStringLiteral("删除失败"), QStringLiteral("请先登录，再进行删除命令操作"),
                      QStringLiteral("warning"));
        return;
    }
    // On failure the service's error text is shown and the market is not told.
    if (const Result<void> deleted = commands().deleteCommand(id); !deleted) {
        showToastFlat(QStringLiteral("删除失败"), deleted.error(), QStringLiteral("error"));
        return;
    }
    commands().fetchCommandByGroupId(view().currentGroupId.value());
    // The server lowers the use count of a market command downloaded into this id; its answer
    // is not needed.
    CommandMarketApi::unUseCommandMarket(id);
}

// The class dialog of a share: the market's classes without "全部" and "我上传的".
QCoro::Task<> shareCommand(CommandModelPtr command, QPointer<QWidget> anchor) {
    if (!signedIn()) {
        showToastFlat(QStringLiteral("分享失败"), QStringLiteral("你还未登录，请登录之后分享命令"),
                      QStringLiteral("error"));
        co_return;
    }
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("shareClassDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(heading(QStringLiteral("命令分类"), content));
    auto *classes = new QComboBox(content);
    classes->setObjectName(QStringLiteral("shareClass"));
    classes->setPlaceholderText(QStringLiteral("选择分类"));
    layout->addWidget(classes);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *confirm = new QPushButton(QStringLiteral("确定"), content);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    // showNewDialog may return null; then nothing is wired and the class list is not fetched.
    QPointer<NewDialog> dialog = showNewDialog(content, 360, anchor);
    if (!dialog)
        co_return;
    // Held as a QPointer because the dialog, and the combo box with it, may close while the class
    // list is still being fetched.
    QPointer<QComboBox> list(classes);
    QObject::connect(confirm, &QPushButton::clicked, content, [command, dialog, list] {
        // No selection, or an item whose data is not a number, counts as 0 and is rejected.
        const qint64 classId =
            list && list->currentIndex() >= 0 ? list->currentData().toLongLong() : 0;
        if (classId == 0) {
            showToastFlat(QStringLiteral("输入不能为空"), QStringLiteral("请选择命令分类"),
                          QStringLiteral("error"));
            return;
        }
        // A coroutine lambda called at once and given its values as parameters rather than
        // captures, so they live in the coroutine frame after the clicked handler returns. The
        // dialog is a QPointer because the user may close it before the answer arrives.
        [](CommandModelPtr command, qint64 classId, QPointer<NewDialog> dialog) -> QCoro::Task<> {
            const std::optional<Json> answer = co_await CommandMarketApi::shareCommandMarket(
                command->name, command->code, 1, classId, command->id);
            if (answerSucceeded(answer)) {
                if (dialog)
                    dialog->close();
                showToastFlat(QStringLiteral("分享成功"),
                              QStringLiteral("恭喜你已经成功分享到命令市场"),
                              QStringLiteral("success"));
                // The market lists the new share the next time it is looked at.
                Registry::instance().putNew<CommandMarketLogic>().loadMoreCommandMarket();
                co_return;
            }
            // On failure the dialog stays open with its selection, so confirm can be pressed
            // again.
            showToastFlat(QStringLiteral("分享失败"), answerReason(answer),
                          QStringLiteral("error"));
        }(command, classId, dialog);
    });
    // The confirm button was wired before this wait. The list is filled only if the combo still
    // exists and the answer is a JSON object with a data array.
    const std::optional<Json> listed = co_await CommandMarketApi::listCommandMarketClass();
    if (!list || !listed || !listed->is_object())
        co_return;
    const auto data = listed->find("data");
    if (data == listed->end() || !data->is_array())
        co_return;
    for (const Json &entry : *data) {
        // Entries without an integer id are skipped, and ids 0 and 1 are left out. A missing or
        // non-string name falls back to the id as text.
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer())
            continue;
        const qint64 id = entry["id"].get<qint64>();
        if (id == 0 || id == 1)
            continue;
        const QString name = entry.contains("name") && entry["name"].is_string()
                                 ? QString::fromStdString(entry["name"].get<std::string>())
                                 : QString::number(id);
        list->addItem(name, id);
    }
    // No item is preselected, so the placeholder shows and confirming without a choice reports the
    // error.
    list->setCurrentIndex(-1);
}

// A signed-out user goes straight to shareCommand, which shows its login error. A signed-in user
// is asked to confirm first.
void confirmShare(const CommandModelPtr &command, QWidget *anchor) {
    if (!signedIn()) {
        shareCommand(command, anchor);
        return;
    }
    // The anchor is held as a QPointer because the answer to the question may come after the
    // anchor is gone.
    QPointer<QWidget> where(anchor);
    askQuestion(
        QStringLiteral("确认"), QStringLiteral("确定要将该命令分享到命令市场吗？"), anchor,
        [command, where] { shareCommand(command, where); }, false, QStringLiteral("确定"), nullptr,
        QStringLiteral("shareConfirm"));
}

} // namespace

void sendCommandText(Terminal *terminal, const QString &text) {
    // The body is pasted, the last line end goes as an Enter of its own: a shell that sees a
    // line end inside a bracketed paste waits for another Enter.
    ExpandableInputBox::sendTo(terminal, text);
}

// ---------------------------------------------------------------------------------------------

CommandPage::CommandPage(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("commandPage"));
    auto *layout = new QVBoxLayout(this);
    // The window's own buttons sit over the panel's top.
    layout->setContentsMargins(12, 40, 12, 12);
    layout->setSpacing(8);
    auto *title = new QHBoxLayout;
    title->addWidget(heading(QStringLiteral("快捷命令"), this, 16));
    title->addStretch(1);
    auto *add = new QToolButton(this);
    add->setObjectName(QStringLiteral("addCommand"));
    add->setToolTip(QStringLiteral("创建命令"));
    add->setIcon(themedIcon(IconName::Plus, Theme::current().text, 18));
    add->setAutoRaise(true);
    add->setCursor(Qt::PointingHandCursor);
    // Clearing editingCommand makes CommandInfo start a new command, and tab 0 shows the command
    // form.
    connect(add, &QToolButton::clicked, this, [this] {
        view().editingCommand.set(nullptr);
        view().addSelectedTab.set(0);
        openAddCommand(this);
    });
    title->addWidget(add);
    layout->addLayout(title);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    m_rows = new QVBoxLayout(holder);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    // The stretch keeps rows at the top; rebuild inserts m_content at index 0, above it.
    m_rows->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);

    // Sharing from here reloads the market, whose classes the share dialog offers: its first
    // page and its classes start loading as soon as the panel exists.
    Registry::instance().putNew<CommandMarketLogic>();
    CommandState &state = commands().state();
    // Each change only asks for a deferred rebuild, so several changes in one turn give one
    // rebuild.
    state.commands.subscribe(this, [this] { rebuildSoon(); });
    state.commandGroups.subscribe(this, [this] { rebuildSoon(); });
    view().currentGroupId.subscribe(this, [this] { rebuildSoon(); });
    // The list shows the current group, which survives closing the panel.
    commands().fetchCommandByGroupId(view().currentGroupId.value());
    // The first build is direct, from whatever the state holds right now.
    rebuild();
}

// 4% of the window width: a 1000-pixel window gives a top margin of 40.
int CommandPage::emptyTopMargin() const {
    return int(window()->width() * 0.04);
}

void CommandPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Only an empty state that is showing is adjusted; otherwise nothing carries that name.
    if (auto *empty = findChild<QWidget *>(QStringLiteral("commandsEmptyState")))
        empty->layout()->setContentsMargins(0, emptyTopMargin(), 0, 0);
}

void CommandPage::rebuildSoon() {
    // std::exchange sets the flag and returns its old value, so only the first request before the
    // deferred call runs schedules it.
    if (std::exchange(m_rebuildPending, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

// Builds one clickable row. Clicks reach CommandPage::eventFilter, which recognises rows by the
// commandRow object name and reads the properties rebuild sets on them.
QWidget *CommandPage::row(const QString &title, const QString &subtitle, bool folder) {
    auto *row = new QFrame(m_content);
    row->setObjectName(QStringLiteral("commandRow"));
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(
        QStringLiteral("#commandRow{border-radius:8px;background:%1;}"
                       "#commandRow:hover{background:%2;}")
            .arg(Theme::current().withAlpha(Theme::current().text, 0.04).name(QColor::HexArgb),
                 Theme::current().withAlpha(Theme::current().text, 0.10).name(QColor::HexArgb)));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 6, 10, 6);
    auto *icon = new QLabel(row);
    icon->setPixmap(iconPixmap(folder ? IconName::Folder : IconName::Code, Theme::current().text,
                               16, devicePixelRatioF()));
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QFontMetrics metrics(font());
    QLabel *name = plainLabel(title, row);
    name->setObjectName(QStringLiteral("commandTitle"));
    // Line breaks become spaces and the text is elided at 220 pixels of the page font, so every
    // row stays one line high.
    name->setText(metrics.elidedText(QString(title).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                     Qt::ElideRight, 220));
    texts->addWidget(name);
    if (!subtitle.isEmpty()) {
        QLabel *sub = plainLabel(
            metrics.elidedText(QString(subtitle).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                               Qt::ElideRight, 220),
            row);
        sub->setObjectName(QStringLiteral("commandSubtitle"));
        sub->setProperty("hint", true);
        texts->addWidget(sub);
    }
    layout->addLayout(texts, 1);
    row->installEventFilter(this);
    return row;
}

void CommandPage::rebuild() {
    // The rows are rebuilt on m_content as it stands after renewHolder, and the whole holder is
    // inserted at index 0 at the end.
    renewHolder(m_content, m_rows->parentWidget(), QStringLiteral("commandRows"));
    auto *rows = new QVBoxLayout(m_content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    CommandViewState &state = view();
    const QString groupId = state.currentGroupId.value();
    // Group "0" is the top level. Any other group starts with a back row, marked by its back
    // property and showing the group's name.
    if (groupId != QLatin1String("0")) {
        QWidget *back = row(state.currentGroupName.value(), QStringLiteral("返回上一级"), true);
        back->setProperty("back", true);
        rows->addWidget(back);
    }
    const QList<CommandGroupModelPtr> groups = commands().state().commandGroups.value();
    // The service's list holds every command after an add, an update, a restore or a download
    // made elsewhere: the panel shows only the current group's.
    QList<CommandModelPtr> list;
    for (const CommandModelPtr &command : commands().state().commands.value())
        if (command->groupId.value_or(QStringLiteral("0")) == groupId)
            list.append(command);
    // The empty state shows only when there are no groups at all and no commands in the current
    // group. Inside a group with no commands while groups exist, only the back row shows.
    if (groups.isEmpty() && list.isEmpty()) {
        auto *empty = new QWidget(m_content);
        empty->setObjectName(QStringLiteral("commandsEmptyState"));
        auto *emptyLayout = new QVBoxLayout(empty);
        // The animation's top margin follows the window's width (see resizeEvent).
        emptyLayout->setContentsMargins(0, emptyTopMargin(), 0, 0);
        auto *animation =
            new LottieView(QStringLiteral(":/static/img/normal_host.json"), QSize(200, 200), empty);
        animation->setObjectName(QStringLiteral("commandsEmptyAnimation"));
        emptyLayout->addWidget(animation, 0, Qt::AlignHCenter);
        QLabel *text = plainLabel(QStringLiteral("你还没有添加快捷命令"), empty);
        text->setObjectName(QStringLiteral("commandsEmpty"));
        text->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(text);
        rows->addWidget(empty);
    } else {
        // Groups are listed only at the top level, before its commands, since groups do not nest.
        if (groupId == QLatin1String("0")) {
            for (const CommandGroupModelPtr &group : groups) {
                QWidget *r = row(group->name, QString(), true);
                r->setProperty("groupId", group->id);
                r->setProperty("groupName", group->name);
                rows->addWidget(r);
            }
        }
        for (const CommandModelPtr &command : list) {
            QWidget *r = row(command->name, command->code, false);
            r->setProperty("commandId", command->id);
            rows->addWidget(r);
        }
    }
    m_rows->insertWidget(0, m_content);
}

// Acts only on rows. A press is always consumed and records whether it was the right button. A
// release then acts: a right release after a right press opens the menu of a command row, and a
// left release navigates or opens the send dialog. Other buttons are consumed with no effect.
bool CommandPage::eventFilter(QObject *watched, QEvent *event) {
    auto *rowWidget = qobject_cast<QWidget *>(watched);
    if (!rowWidget || rowWidget->objectName() != QLatin1String("commandRow"))
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        m_rightPressed = static_cast<QMouseEvent *>(event)->button() == Qt::RightButton;
        return true;
    }
    if (event->type() != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QString commandId = rowWidget->property("commandId").toString();
    // Everything below runs after this event: it may rebuild the rows, this one included.
    if (mouse->button() == Qt::RightButton && std::exchange(m_rightPressed, false)) {
        // Group and back rows have no commandId and get no menu.
        if (commandId.isEmpty())
            return true;
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("commandMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Entries 48 high.
        menu->setStyleSheet(QStringLiteral("QMenu::item{padding:14px 28px;}"));
        // The page is held as a QPointer because each action runs deferred and may outlive it.
        QPointer<CommandPage> self(this);
        for (const QString &entry :
             {QStringLiteral("编辑"), QStringLiteral("删除"), QStringLiteral("分享命令市场")}) {
            QAction *action = menu->addAction(entry);
            connect(action, &QAction::triggered, this, [self, entry, commandId] {
                // The action runs on the next turn, after the menu has closed. The command is
                // looked up again by id then, so one deleted in the meantime does nothing.
                QTimer::singleShot(0, self, [self, entry, commandId] {
                    const CommandModelPtr command = commandById(commandId);
                    if (!self || !command)
                        return;
                    if (entry == QStringLiteral("编辑")) {
                        view().editingCommand.set(command);
                        view().addSelectedTab.set(0);
                        openAddCommand(self);
                    } else if (entry == QStringLiteral("删除")) {
                        deleteCommand(commandId);
                    } else {
                        confirmShare(command, self);
                    }
                });
            });
        }
        // popup returns at once; the menu deletes itself when it closes.
        menu->popup(mouse->globalPosition().toPoint());
        return true;
    }
    // Any other release also clears the right-press flag, so a left press followed by a right
    // release opens no menu.
    m_rightPressed = false;
    if (mouse->button() != Qt::LeftButton)
        return true;
    // The row's properties are copied now because the deferred call may run after a rebuild has
    // deleted this row.
    const bool back = rowWidget->property("back").toBool();
    const QString groupId = rowWidget->property("groupId").toString();
    const QString groupName = rowWidget->property("groupName").toString();
    // A back row returns to group "0" and clears the name, a group row enters that group, and a
    // command row opens the send dialog. Each fetches the group it moves to.
    QTimer::singleShot(0, this, [this, back, groupId, groupName, commandId] {
        if (back) {
            view().currentGroupId.set(QStringLiteral("0"));
            view().currentGroupName.set(QString());
            commands().fetchCommandByGroupId(QStringLiteral("0"));
        } else if (!groupId.isEmpty()) {
            view().currentGroupId.set(groupId);
            view().currentGroupName.set(groupName);
            commands().fetchCommandByGroupId(groupId);
        } else if (const CommandModelPtr command = commandById(commandId)) {
            view().sendingCommand.set(command);
            openUseCommand(this);
        }
    });
    return true;
}

// ---------------------------------------------------------------------------------------------

UseCommand::UseCommand(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("useCommand"));
    // The command to send is read from view().sendingCommand when the widget is built. With none,
    // the editor starts empty and there are no parameters.
    const CommandModelPtr command = view().sendingCommand.value();
    const QString code = command ? command->code : QString();
    const QList<BoxMap> params =
        command && command->codeParams ? *command->codeParams : QList<BoxMap>();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(heading(QStringLiteral("命令发送窗口"), this));
    m_editor = codeEditor(this, true);
    m_editor->setPlainText(code);
    layout->addWidget(m_editor, 2);
    if (!params.isEmpty()) {
        layout->addWidget(plainLabel(QStringLiteral("命令参数: "), this));
        auto *scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *holder = new QWidget(scroll);
        auto *inputs = new QVBoxLayout(holder);
        inputs->setContentsMargins(0, 0, 0, 0);
        // One input per parameter, in order, with the parameter name as its placeholder.
        for (const BoxMap &entry : params) {
            auto *input = new QLineEdit(holder);
            input->setObjectName(QStringLiteral("paramInput"));
            input->setPlaceholderText(command_params::paramOf(entry).paramName);
            inputs->addWidget(input);
            m_inputs.append(input);
            // Each edit rebuilds the editor text from the original code and all current values, so
            // text typed into the editor is replaced on the next parameter change.
            connect(input, &QLineEdit::textChanged, this, [this, code, params] {
                QStringList values;
                for (QLineEdit *each : m_inputs)
                    values << each->text();
                m_editor->setPlainText(command_params::fillParams(code, params, values));
            });
        }
        inputs->addStretch(1);
        scroll->setWidget(holder);
        layout->addWidget(scroll, 1);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *current = new QPushButton(QStringLiteral("发送到当前窗口"), this);
    auto *all = new QPushButton(QStringLiteral("发送到全部窗口"), this);
    buttons->addWidget(current);
    buttons->addWidget(all);
    layout->addLayout(buttons);
    // Sending to the current terminal closes the dialog only when there was a main session with a
    // terminal. Sending to all always closes it.
    connect(current, &QPushButton::clicked, this, [this] {
        if (sendToCurrent())
            Q_EMIT done();
    });
    connect(all, &QPushButton::clicked, this, [this] {
        sendToAll();
        Q_EMIT done();
    });
}

bool UseCommand::sendToCurrent() {
    TermModel *session = Registry::instance().putNew<TermState>().mainSession();
    if (!session || !session->terminal())
        return false;
    // The editor text goes through sendText before it is sent.
    sendCommandText(session->terminal(), command_params::sendText(m_editor->toPlainText()));
    return true;
}

void UseCommand::sendToAll() {
    const QString text = command_params::sendText(m_editor->toPlainText());
    TermState &terms = Registry::instance().putNew<TermState>();
    // Both the terms and rightTerms lists; sessions already destroyed or without a terminal are
    // skipped.
    for (const TermList &list : {terms.terms.value(), terms.rightTerms.value()})
        for (const QPointer<TermModel> &session : list)
            if (session && session->terminal())
                sendCommandText(session->terminal(), text);
}

// ---------------------------------------------------------------------------------------------

AddCommand::AddCommand(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("addCommandForm"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *tabs = new QVBoxLayout;
    tabs->setContentsMargins(12, 16, 12, 16);
    auto *tabColumn = new QWidget(this);
    tabColumn->setFixedWidth(150);
    tabColumn->setLayout(tabs);
    for (int index : {0, 1}) {
        auto *tab = new QPushButton(
            index == 0 ? QStringLiteral("添加命令") : QStringLiteral("分组管理"), tabColumn);
        tab->setObjectName(QStringLiteral("addCommandTab%1").arg(index));
        tab->setCheckable(true);
        tab->setProperty("flat", true);
        tab->setStyleSheet(QStringLiteral("QPushButton:checked{background:%1;}")
                               .arg(Theme::current()
                                        .withAlpha(Theme::current().primary, 0.25)
                                        .name(QColor::HexArgb)));
        // The tab buttons only set addSelectedTab; showTab, subscribed to it, switches the panes
        // and the checked button.
        connect(tab, &QPushButton::clicked, this, [index] {
            Registry::instance().putNew<CommandLogic>().changeAddSelectedTab(index);
        });
        tabs->addWidget(tab);
    }
    tabs->addStretch(1);
    outer->addWidget(tabColumn);
    m_info = new CommandInfo(this);
    connect(m_info, &CommandInfo::done, this, &AddCommand::done);
    outer->addWidget(m_info, 1);
    m_groups = new CommandGroup(this);
    outer->addWidget(m_groups, 1);
    view().addSelectedTab.subscribe(this, [this] { showTab(); });
    showTab();
}

// Any value other than 1 shows the command form and checks tab 0, so exactly one tab is always
// checked.
void AddCommand::showTab() {
    const int tab = view().addSelectedTab.value();
    m_info->setVisible(tab != 1);
    m_groups->setVisible(tab == 1);
    for (int index : {0, 1})
        if (auto *button = findChild<QPushButton *>(QStringLiteral("addCommandTab%1").arg(index)))
            button->setChecked(index == (tab == 1 ? 1 : 0));
}

CommandInfo::CommandInfo(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("commandInfo"));
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(16, 16, 20, 16);
    form->setSpacing(8);
    form->addWidget(heading(QStringLiteral("基本信息"), this));
    form->addWidget(plainLabel(QStringLiteral("命令名称"), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("commandName"));
    form->addWidget(m_name);
    m_nameMessage = plainLabel(QString(), this);
    m_nameMessage->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().error.name()));
    m_nameMessage->hide();
    form->addWidget(m_nameMessage);
    form->addWidget(plainLabel(QStringLiteral("所属分组"), this));
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("commandGroup"));
    m_group->setPlaceholderText(QStringLiteral("请选择分组"));
    // The default group's data is "0", the same id that commands without a group fall under.
    m_group->addItem(QStringLiteral("默认分组"), QStringLiteral("0"));
    for (const CommandGroupModelPtr &group : commands().allCommandGroups())
        m_group->addItem(group->name, group->id);
    form->addWidget(m_group);
    m_code = codeEditor(this, false);
    // The editor is between 5 and 9 lines tall plus 12 pixels: with 16-pixel lines that is 92 to
    // 156.
    const int line = QFontMetrics(m_code->font()).lineSpacing();
    m_code->setMinimumHeight(line * 5 + 12);
    m_code->setMaximumHeight(line * 9 + 12);
    form->addWidget(m_code);
    auto *help = new QLabel(this);
    help->setTextFormat(Qt::RichText);
    help->setText(
        QStringLiteral("命令参数可使用: <span style=\"color:#4CAF50\">{[$我是参数]}</span><br>"
                       "例如: <span style=\"color:#2196F3\">mkdir </span>"
                       "<span style=\"color:#4CAF50\">{[$文件夹名称]}</span>"));
    form->addWidget(help);
    m_chipBox = new QWidget(this);
    auto *chipLayout = new QVBoxLayout(m_chipBox);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->addWidget(plainLabel(QStringLiteral("命令参数: "), m_chipBox));
    // Many parameters wrap into rows and scroll instead of widening or lengthening the form.
    auto *chipScroll = new QScrollArea(m_chipBox);
    chipScroll->setObjectName(QStringLiteral("paramChipScroll"));
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setWidgetResizable(true);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The chip area is 200 pixels high however many chips there are.
    chipScroll->setFixedHeight(200);
    m_chipHolder = new QWidget(chipScroll);
    new FlowLayout(8, 4, m_chipHolder);
    chipScroll->setWidget(m_chipHolder);
    chipLayout->addWidget(chipScroll);
    form->addWidget(m_chipBox);
    form->addStretch(1);
    auto *save = new QPushButton(QStringLiteral("保存"), this);
    save->setObjectName(QStringLiteral("saveCommand"));
    form->addWidget(save, 0, Qt::AlignRight);
    connect(save, &QPushButton::clicked, this, &CommandInfo::save);
    // The chips follow every edit of the code.
    connect(m_code, &QPlainTextEdit::textChanged, this, &CommandInfo::showChips);

    const CommandModelPtr editing = view().editingCommand.value();
    // In edit mode the fields come from editingCommand, and a group not in the list falls back to
    // the default entry. Otherwise a sample command with one parameter is shown.
    if (editing) {
        m_name->setText(editing->name);
        const int at = m_group->findData(editing->groupId.value_or(QStringLiteral("0")));
        m_group->setCurrentIndex(at < 0 ? 0 : at);
        m_code->setPlainText(editing->code);
    } else {
        m_group->setCurrentIndex(0);
        m_code->setPlainText(QStringLiteral("ps -rf | grep {[$进程名称]}"));
    }
    showChips();
}

// Reads back the names of the chips in the flow, found by their object name.
QStringList CommandInfo::chips() const {
    QStringList names;
    for (QLabel *chip : m_chipHolder->findChildren<QLabel *>(QStringLiteral("paramChip")))
        names << chip->text();
    return names;
}

// Rebuilds the chips from the parameters found in the current code, and hides the whole box when
// there are none.
void CommandInfo::showChips() {
    const QList<BoxMap> params = command_params::extractSpecialParams(m_code->toPlainText());
    QLayout *flow = m_chipHolder->layout();
    clearLayoutLater(flow);
    for (const BoxMap &entry : params) {
        QLabel *chip = plainLabel(command_params::paramOf(entry).paramName, m_chipHolder);
        chip->setObjectName(QStringLiteral("paramChip"));
        chip->setStyleSheet(
            QStringLiteral("#paramChip{background:%1;border-radius:10px;padding:2px 10px;}")
                .arg(Theme::current()
                         .withAlpha(Theme::current().primary, 0.25)
                         .name(QColor::HexArgb)));
        flow->addWidget(chip);
    }
    m_chipBox->setVisible(!params.isEmpty());
}

void CommandInfo::save() {
    const QString name = m_name->text();
    // Only an empty name is rejected, and the message stays shown until the next save.
    if (name.isEmpty()) {
        m_nameMessage->setText(QStringLiteral("请输入命令名称"));
        m_nameMessage->show();
        return;
    }
    m_nameMessage->hide();
    const QString code = m_code->toPlainText();
    const QList<BoxMap> params = command_params::extractSpecialParams(code);
    // A group entry without data falls back to "0".
    const QString groupId = m_group->currentData().toString().isEmpty()
                                ? QStringLiteral("0")
                                : m_group->currentData().toString();
    Result<void> saved;
    if (const CommandModelPtr editing = view().editingCommand.value()) {
        // An update starts from a copy of the edited command, so its id, creation time and other
        // fields carry over.
        auto changed = std::make_shared<CommandModel>(*editing);
        changed->name = name;
        changed->code = code;
        changed->codeParams = params;
        changed->groupId = groupId;
        saved = commands().updateCommand(changed);
    } else {
        auto command = std::make_shared<CommandModel>();
        // A new command gets a new UUID without braces and the current local time.
        command->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        command->name = name;
        command->code = code;
        command->codeParams = params;
        command->groupId = groupId;
        command->createTime = now();
        saved = commands().addCommand(command);
    }
    // On failure the toast shows the service's error and the dialog stays open.
    if (!saved) {
        showToastFlat(QStringLiteral("保存失败"), saved.error(), QStringLiteral("error"));
        return;
    }
    // The current group is fetched again, then done closes the dialog through openAddCommand's
    // connection.
    commands().fetchCommandByGroupId(view().currentGroupId.value());
    Q_EMIT done();
}

CommandGroup::CommandGroup(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("commandGroupManager"));
    auto *groupsLayout = new QVBoxLayout(this);
    groupsLayout->setContentsMargins(16, 16, 20, 16);
    auto *groupTitle = new QHBoxLayout;
    groupTitle->addWidget(heading(QStringLiteral("分组列表"), this));
    groupTitle->addStretch(1);
    auto *addGroup = new QToolButton(this);
    addGroup->setObjectName(QStringLiteral("addCommandGroup"));
    addGroup->setIcon(themedIcon(IconName::Plus, Theme::current().text, 18));
    addGroup->setAutoRaise(true);
    connect(addGroup, &QToolButton::clicked, this,
            [this] { openCommandGroupDialog(QString(), this); });
    groupTitle->addWidget(addGroup);
    groupsLayout->addLayout(groupTitle);
    m_groupRows = new QVBoxLayout;
    groupsLayout->addLayout(m_groupRows);
    groupsLayout->addStretch(1);
    // A group change rebuilds the rows on the next event-loop turn, not inside the notification.
    commands().state().commandGroups.subscribe(
        this, [this] { QTimer::singleShot(0, this, [this] { rebuildGroups(); }); });
    rebuildGroups();
}

void CommandGroup::rebuildGroups() {
    clearLayoutLater(m_groupRows);
    const QList<CommandGroupModelPtr> groups = commands().allCommandGroups();
    // The empty state is added when there are no groups; the loop below then adds nothing.
    if (groups.isEmpty()) {
        auto *empty = new QWidget(this);
        auto *l = new QVBoxLayout(empty);
        l->addWidget(
            new LottieView(QStringLiteral(":/static/img/not_host.json"), QSize(200, 200), empty), 0,
            Qt::AlignHCenter);
        QLabel *text = plainLabel(QStringLiteral("命令分组为空，请创建分组"), empty);
        text->setObjectName(QStringLiteral("commandGroupsEmpty"));
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(text);
        m_groupRows->addWidget(empty);
    }
    for (const CommandGroupModelPtr &group : groups) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("commandGroupRow"));
        auto *l = new QHBoxLayout(row);
        l->setContentsMargins(4, 2, 4, 2);
        l->addWidget(plainLabel(group->name, row), 1);
        auto *edit = new QToolButton(row);
        edit->setObjectName(QStringLiteral("editCommandGroup"));
        edit->setIcon(themedIcon(IconName::Edit, Theme::current().text, 16));
        edit->setAutoRaise(true);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("deleteCommandGroup"));
        remove->setIcon(themedIcon(IconName::Close, Theme::current().error, 16));
        remove->setAutoRaise(true);
        l->addWidget(edit);
        l->addWidget(remove);
        const QString id = group->id;
        // The id is copied so that each button's handlers refer to their own group.
        connect(edit, &QToolButton::clicked, this,
                [this, id] { openCommandGroupDialog(id, this); });
        // Deleting runs on the next turn. A group that still has commands is not deleted, and a
        // dialog with an OK button explains why.
        connect(remove, &QToolButton::clicked, this, [this, id] {
            QTimer::singleShot(0, this, [this, id] {
                if (!commands().listCommandByGroupId(id).isEmpty()) {
                    auto *content = new QWidget;
                    content->setObjectName(QStringLiteral("groupNotEmpty"));
                    auto *layout = new QVBoxLayout(content);
                    layout->setContentsMargins(20, 16, 20, 16);
                    layout->addWidget(heading(QStringLiteral("删除失败"), content));
                    layout->addWidget(
                        plainLabel(QStringLiteral("分组下存在命令，无法直接删除"), content));
                    auto *ok = new QPushButton(QStringLiteral("确定"), content);
                    layout->addWidget(ok, 0, Qt::AlignRight);
                    // When no dialog opens, the OK button stays unconnected.
                    NewDialog *dialog = showNewDialog(content, 340, this);
                    if (dialog)
                        connect(ok, &QPushButton::clicked, dialog, &NewDialog::close);
                    return;
                }
                // Deleting the group is left to the service, and a failure shows its error.
                if (const Result<void> deleted = commands().deleteCommandGroup(id); !deleted)
                    showToastFlat(QStringLiteral("删除失败"), deleted.error(),
                                  QStringLiteral("error"));
            });
        });
        m_groupRows->addWidget(row);
    }
}

// ---------------------------------------------------------------------------------------------

NewDialog *openUseCommand(QWidget *anchor) {
    // The content gets 80% of the anchor window's height, and the dialog 30% of its width but at
    // least 420. Without an anchor window the dialog is 420 wide at its natural height. A
    // 1600x1000 window gives 480 wide and 800 high.
    QWidget *window = anchor ? anchor->window() : nullptr;
    auto *content = new UseCommand;
    if (window)
        content->setFixedHeight(int(window->height() * 0.8));
    NewDialog *dialog =
        showNewDialog(content, window ? std::max(420, int(window->width() * 0.3)) : 420, anchor);
    if (dialog) {
        dialog->setObjectName(QStringLiteral("useCommandDialog"));
        QObject::connect(content, &UseCommand::done, dialog, &NewDialog::close);
    }
    return dialog;
}

// Like the send dialog, with 90% of the height and 50% of the width but at least 640. A 1600x1000
// window gives 800 wide and 900 high.
NewDialog *openAddCommand(QWidget *anchor) {
    QWidget *window = anchor ? anchor->window() : nullptr;
    auto *content = new AddCommand;
    if (window)
        content->setFixedHeight(int(window->height() * 0.9));
    NewDialog *dialog =
        showNewDialog(content, window ? std::max(640, int(window->width() * 0.5)) : 640, anchor);
    if (dialog) {
        dialog->setObjectName(QStringLiteral("addCommandDialog"));
        QObject::connect(content, &AddCommand::done, dialog, &NewDialog::close);
    }
    return dialog;
}

// An empty or unknown id opens the add form and a known id edits that group; with duplicate ids
// the last match wins.
NewDialog *openCommandGroupDialog(const QString &groupId, QWidget *anchor) {
    CommandGroupModelPtr editing;
    for (const CommandGroupModelPtr &group : commands().allCommandGroups())
        if (group->id == groupId)
            editing = group;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("commandGroupDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(
        heading(editing ? QStringLiteral("修改分组") : QStringLiteral("添加分组"), content));
    auto *name = new QLineEdit(content);
    name->setObjectName(QStringLiteral("groupName"));
    name->setPlaceholderText(QStringLiteral("分组名称"));
    if (editing)
        name->setText(editing->name);
    layout->addWidget(name);
    QLabel *message = plainLabel(QString(), content);
    message->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().error.name()));
    message->hide();
    layout->addWidget(message);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setProperty("flat", true);
    auto *save = new QPushButton(QStringLiteral("保存"), content);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    NewDialog *dialog = showNewDialog(content, 360, anchor);
    if (!dialog)
        return nullptr;
    QObject::connect(cancel, &QPushButton::clicked, dialog, &NewDialog::close);
    // Save keeps the dialog open on an empty name or a failed save and closes it on success. The
    // name and message widgets belong to the content shown in the dialog, and the connection is
    // tied to the dialog.
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, name, message, editing] {
        if (name->text().isEmpty()) {
            message->setText(QStringLiteral("请输入分组名称"));
            message->show();
            return;
        }
        Result<void> saved;
        if (editing) {
            // The change starts from a copy of the group, so its id and creation time carry over
            // and only the name changes.
            auto changed = std::make_shared<CommandGroupModel>(*editing);
            changed->name = name->text();
            saved = commands().updateCommandGroup(changed);
        } else {
            auto group = std::make_shared<CommandGroupModel>();
            group->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            group->name = name->text();
            group->createTime = now();
            saved = commands().addCommandGroup(group);
        }
        if (!saved) {
            showToastFlat(QStringLiteral("保存失败"), saved.error(), QStringLiteral("error"));
            return;
        }
        dialog->close();
    });
    return dialog;
}

} // namespace vantle
