/*
 * Builds the command market page and its dialogs: a search field, a scrolling row of class
 * buttons, a list of command cards and a row of page buttons, all drawn from the shared
 * CommandMarketLogic state. Each state field the page watches calls rebuildSoon, which merges
 * changes made in one event-loop turn into a single rebuild of the class, card and page holders.
 * Card clicks go through the page's event filter to a read-only preview. The card buttons start a
 * download (login check, agreement link, confirmation, local copy, then the service call) or
 * remove the user's own share. Actions started from buttons are deferred to the next event-loop
 * turn with zero-delay timers.
 */
#include "CommandMarketPage.h"

#include "common/Icons.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "http/CommandMarketApi.h"
#include "http/HttpService.h"
#include "logic/CommandMarketLogic.h"
#include "logic/CommandParams.h"
#include "logic/CommandServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "term/TermEditor.h"
#include "theme/Theme.h"
#include "util/Format.h"
#include "util/Notifier.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <Qsci/qscilexerbash.h>
#include <Qsci/qsciscintilla.h>

namespace vantle {

namespace {

// The page, its cards and the coroutines all reach the market logic through the registry. The
// constructor checks with tryFind before this is first called.
CommandMarketLogic &market() {
    return Registry::instance().putNew<CommandMarketLogic>();
}

// Blue fill for the selected class or page; the others get only the rounded padding.
QString selectedStyle(bool selected) {
    return selected ? QStringLiteral("QPushButton{background:#2B64F6;color:white;border-radius:6px;"
                                     "padding:4px 12px;}")
                    : QStringLiteral("QPushButton{border-radius:6px;padding:4px 12px;}");
}

// The market's question: "取消" and "确定", with an optional widget under the text.
NewDialog *ask(const QString &title, const QString &text, QWidget *anchor,
               std::function<void()> confirmed, QWidget *extra = nullptr) {
    // Fixes the confirm label to "确定" and the object name to "marketQuestion", and forwards the
    // optional widget to show under the text.
    return askQuestion(title, text, anchor, std::move(confirmed), false, QStringLiteral("确定"),
                       extra, QStringLiteral("marketQuestion"));
}

// Stores the local copy first and only then reports the download to the service under the new
// local id. The command is taken by value, so the coroutine keeps its own copy across the
// co_await.
QCoro::Task<> storeDownload(CommandMarketModel command) {
    auto local = std::make_shared<CommandModel>();
    // A fresh id without braces, so the local copy never takes the market record's id.
    local->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    local->name = command.title;
    local->code = command.content;
    // The parameter list is derived from the command text itself.
    local->codeParams = command_params::extractSpecialParams(command.content);
    local->createTime =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    local->groupId = QStringLiteral("0");
    // When the local store fails, the service is never called, so the download is not counted.
    if (const Result<void> stored =
            Registry::instance().putNew<CommandServiceLogic>().addCommand(local);
        !stored) {
        showToastFlat(QStringLiteral("下载失败"), stored.error(), QStringLiteral("error"));
        co_return;
    }
    const QString localId = local->id;
    const std::optional<Json> answer =
        co_await CommandMarketApi::useCommandMarket(command.id, localId);
    if (answerSucceeded(answer)) {
        showToastFlat(QStringLiteral("下载成功"), QStringLiteral("下载成功，可在快捷命令中查看"),
                      QStringLiteral("success"));
        // Asks the market query again so the cards reflect the download.
        market().loadMoreCommandMarket();
    } else {
        // The service did not count the download: the copy goes again, so a retry leaves one.
        if (const Result<void> removed =
                Registry::instance().putNew<CommandServiceLogic>().deleteCommand(localId);
            !removed)
            reportBackgroundError(removed.error());
        showToastFlat(QStringLiteral("下载失败"), answerReason(answer), QStringLiteral("error"));
    }
}

QCoro::Task<> removeShared(QString syncCommandId) {
    const std::optional<Json> answer =
        co_await CommandMarketApi::removeCommandMarket(syncCommandId);
    // Only a confirmed removal triggers a reload; otherwise the list stays as it was.
    if (answerSucceeded(answer))
        market().loadMoreCommandMarket();
}

// The shell lexer's styles in the dark theme: the editor's light palette would be unreadable
// on the theme's dark paper.
void applyDarkShellPalette(QsciLexer *lexer, const Theme &theme) {
    // Paper and colour are first set for the default and for every style (-1). The specific styles
    // below then override them, so this order must hold or the -1 calls would overwrite them.
    lexer->setDefaultPaper(theme.surface);
    lexer->setPaper(theme.surface, -1);
    lexer->setDefaultColor(theme.text);
    lexer->setColor(theme.text, -1);
    const QList<std::pair<int, QColor>> styles = {
        {QsciLexerBash::Comment, QColor(0x6A, 0x99, 0x55)},
        {QsciLexerBash::Number, QColor(0xB5, 0xCE, 0xA8)},
        {QsciLexerBash::Keyword, QColor(0xC5, 0x86, 0xC0)},
        {QsciLexerBash::DoubleQuotedString, QColor(0xCE, 0x91, 0x78)},
        {QsciLexerBash::SingleQuotedString, QColor(0xCE, 0x91, 0x78)},
        {QsciLexerBash::Operator, QColor(0xD4, 0xD4, 0xD4)},
        {QsciLexerBash::Scalar, QColor(0x4F, 0xC1, 0xFF)},
        {QsciLexerBash::ParameterExpansion, QColor(0x4F, 0xC1, 0xFF)},
        {QsciLexerBash::Backticks, QColor(0xDC, 0xDC, 0xAA)},
        {QsciLexerBash::HereDocumentDelimiter, QColor(0xCE, 0x91, 0x78)},
        {QsciLexerBash::SingleQuotedHereDocument, QColor(0xCE, 0x91, 0x78)},
        {QsciLexerBash::Error, theme.error},
    };
    // Each listed bash style gets its own colour; the error style takes the theme's error colour.
    for (const auto &[style, color] : styles)
        lexer->setColor(color, style);
}

// The command read-only in a shell-coloured editor with line numbers and fold markers.
QsciScintilla *previewEditor(const QString &content, QWidget *parent) {
    // The editor is created with the dark palette applied only in the dark theme, and the
    // fixed-width font is set afterwards on the default and all styles.
    const Theme &theme = Theme::current();
    auto *editor = new QsciScintilla(parent);
    editor->setObjectName(QStringLiteral("commandPreviewText"));
    editor->setUtf8(true);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(16);
    // The lexer comes from the terminal editor for the "Bash" grammar and is owned by the editor.
    QsciLexer *lexer = TermEditor::lexerForGrammar(QStringLiteral("Bash"), editor);
    if (theme.dark)
        applyDarkShellPalette(lexer, theme);
    lexer->setDefaultFont(font);
    lexer->setFont(font, -1);
    editor->setLexer(lexer);
    const QColor paper = theme.dark ? theme.surface : QColor(Qt::white);
    // In the dark theme the margin colour is derived from the surface with a factor of 0.85; in
    // the light theme it is a fixed light grey.
    const QColor margin =
        theme.dark ? adjustColorBrightness(theme.surface, 0.85) : QColor(0xF0, 0xF0, 0xF1);
    editor->setMarginType(0, QsciScintilla::NumberMargin);
    editor->setMarginLineNumbers(0, true);
    editor->setMarginsFont(font);
    // Margin width is measured from the text "0000", which leaves room for four-digit line numbers
    // such as 9999.
    editor->setMarginWidth(0, QStringLiteral("0000"));
    editor->setMarginsBackgroundColor(margin);
    editor->setMarginsForegroundColor(theme.hint());
    // Fold markers go in margin 2, next to the line numbers in margin 0.
    editor->setFolding(QsciScintilla::BoxedTreeFoldStyle, 2);
    editor->setFoldMarginColors(margin, margin);
    editor->setPaper(paper);
    editor->setCaretForegroundColor(theme.primary);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setText(content);
    // Nothing done in the preview is kept: it shows the command and nothing more.
    editor->setReadOnly(true);
    return editor;
}

NewDialog *openPreview(const QString &content, QWidget *anchor) {
    // The box has no parent and is handed to showNewDialog. Its height is capped at 400, and the
    // editor takes the stretch, so long commands scroll inside it.
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("commandPreview"));
    box->setMaximumHeight(400);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(heading(QStringLiteral("命令预览"), box, 18));
    layout->addWidget(previewEditor(content, box), 1);
    auto *close = new QPushButton(QStringLiteral("关闭"), box);
    layout->addWidget(close, 0, Qt::AlignRight);
    NewDialog *dialog = showNewDialog(box, 600, anchor);
    // showNewDialog can return null. The close button is wired only when a dialog exists, and null
    // is passed back to the caller.
    if (dialog)
        QObject::connect(close, &QPushButton::clicked, dialog, &NewDialog::close);
    return dialog;
}

} // namespace

// Same shape as the preview: a heading, a fixed 420×220 scroll area holding the wrapped agreement
// text inside a 470-wide dialog, and a button that closes it.
NewDialog *openDownloadAgreement(QWidget *anchor) {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("downloadAgreement"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(heading(QStringLiteral("命令下载协议"), content, 18));
    QLabel *text = plainLabel(
        QStringLiteral("1、本命令市场提供的所有命令和脚本均为开源或用户上传内容，我们不对其准确性、"
                       "可靠性、完整性或适用性做出任何保证。用户在使用任何命令或脚本前，请务必进行"
                       "充分的测试，并确保了解其工作原理及对系统可能产生的影响\n\n"
                       "2、用户因使用本市场中的命令或脚本而产生的任何数据丢失、系统损坏或其他任何形"
                       "式的损失，均由用户自行承担，本市场及其运营者不承担任何责任。\n\n"
                       "3、我们鼓励用户在使用前仔细阅读命令或脚本的文档和说明，并在必要时寻求专业人"
                       "士的帮助。如果用户发现任何命令或脚本存在错误、漏洞或其他问题，请及时向我们"
                       "报告，以便我们采取相应措施。"),
        content);
    text->setWordWrap(true);
    auto *scroll = new QScrollArea(content);
    scroll->setFixedSize(420, 220);
    scroll->setWidgetResizable(true);
    scroll->setWidget(text);
    layout->addWidget(scroll);
    auto *ok = new QPushButton(QStringLiteral("已了解"), content);
    layout->addWidget(ok, 0, Qt::AlignRight);
    NewDialog *dialog = showNewDialog(content, 470, anchor);
    if (dialog)
        QObject::connect(ok, &QPushButton::clicked, dialog, &NewDialog::close);
    return dialog;
}

void downloadMarketCommand(const CommandMarketModel &command, QWidget *anchor) {
    // Refuses before any dialog opens when no user is logged in, showing an error toast.
    if (!Registry::instance().putNew<UserServiceLogic>().isLogin()) {
        showToastFlat(QStringLiteral("下载失败"), QStringLiteral("你还未登录，请登录之后下载命令"),
                      QStringLiteral("error"));
        return;
    }
    auto *link = new QLabel;
    link->setTextFormat(Qt::RichText);
    link->setText(QStringLiteral("<a href=\"agreement\">请务必阅读命令下载协议（下载即同意）</a>"));
    // The link can be clicked after the anchor is gone. The QPointer then passes null instead of a
    // dangling widget.
    QPointer<QWidget> where(anchor);
    // The link itself is the connection context, so the connection ends when the label is
    // destroyed.
    QObject::connect(link, &QLabel::linkActivated, link, [where] { openDownloadAgreement(where); });
    // The link sits under the question text. Confirming starts storeDownload with a by-value copy
    // of the command; the task is not awaited.
    ask(
        QStringLiteral("下载命令"), QStringLiteral("确定要下载该命令吗？"), anchor,
        [command] { storeDownload(command); }, link);
}

CommandMarketPage::CommandMarketPage(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    // True when no market logic existed before this page; the first non-spontaneous show then
    // skips its reload once.
    m_justStarted = Registry::instance().tryFind<CommandMarketLogic>() == nullptr;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    QLabel *title = heading(QStringLiteral("命令市场"), this, 24);
    title->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(title);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("marketSearch"));
    m_search->setMinimumHeight(40);
    m_search->setPlaceholderText(QStringLiteral("搜索命令"));
    m_search->addAction(themedIcon(IconName::Search, QColor(Qt::gray), 16),
                        QLineEdit::LeadingPosition);
    CommandMarketState &state = market().state();
    // The search field starts with the stored keyword. It is set before textChanged is connected,
    // so restoring it does not start a search.
    m_search->setText(state.keyword.value());
    connect(m_search, &QLineEdit::textChanged, this,
            [](const QString &text) { market().searchCommandMarket(text); });
    layout->addWidget(m_search);
    auto *classScroll = new QScrollArea(this);
    classScroll->setFrameShape(QFrame::NoFrame);
    classScroll->setWidgetResizable(true);
    classScroll->setFixedHeight(44);
    classScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *classHolder = new QWidget(classScroll);
    m_classRow = new QHBoxLayout(classHolder);
    m_classRow->setContentsMargins(0, 0, 0, 0);
    // The trailing stretch keeps the class buttons left-aligned; rebuild inserts the class holder
    // at index 0, before it.
    m_classRow->addStretch(1);
    classScroll->setWidget(classHolder);
    layout->addWidget(classScroll);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *holder = new QWidget(scroll);
    m_list = new QVBoxLayout(holder);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);
    m_pagesRow = new QHBoxLayout;
    m_pagesRow->addStretch(1);
    // Two stretches with the page holder inserted between them at index 1 keep the page buttons
    // centred.
    m_pagesRow->addStretch(1);
    layout->addLayout(m_pagesRow);
    // All seven watched fields go through rebuildSoon. When several change together, for example
    // records, loading and total after a reply, they cause one rebuild.
    state.records.subscribe(this, [this] { rebuildSoon(); });
    state.loading.subscribe(this, [this] { rebuildSoon(); });
    state.classes.subscribe(this, [this] { rebuildSoon(); });
    state.classId.subscribe(this, [this] { rebuildSoon(); });
    state.total.subscribe(this, [this] { rebuildSoon(); });
    state.current.subscribe(this, [this] { rebuildSoon(); });
    state.error.subscribe(this, [this] { rebuildSoon(); });
    // The first build is synchronous, so the page already shows the current state when it is
    // constructed.
    rebuild();
}

void CommandMarketPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Shows sent by the window system are ignored. std::exchange clears m_justStarted, so only the
    // first show after the logic was created is skipped.
    if (event->spontaneous() || std::exchange(m_justStarted, false))
        return;
    // Shares, downloads and removals made elsewhere (or from another device) since the page was
    // last shown: the same query is asked again.
    if (market().state().classes.value().isEmpty())
        market().loadCommandMarketClass();
    market().loadMoreCommandMarket();
}

void CommandMarketPage::rebuildSoon() {
    // m_pending stays true while a rebuild is queued, so further calls in the same turn add
    // nothing. The timer is tied to the page and is dropped if the page is destroyed.
    if (std::exchange(m_pending, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        rebuild();
    });
}

QWidget *CommandMarketPage::card(const CommandMarketModel &command, QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("marketCard"));
    // The id stored here is read back by eventFilter to find the card's command.
    card->setProperty("commandId", command.id);
    card->setCursor(Qt::PointingHandCursor);
    // The card background is the text colour at 5% alpha, and 12% on hover, so it follows both
    // themes.
    card->setStyleSheet(
        QStringLiteral(
            "#marketCard{border-radius:10px;background:%1;}#marketCard:hover{background:%2;}")
            .arg(Theme::current().withAlpha(Theme::current().text, 0.05).name(QColor::HexArgb),
                 Theme::current().withAlpha(Theme::current().text, 0.12).name(QColor::HexArgb)));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *top = new QHBoxLayout;
    QLabel *title = plainLabel(command.title, card);
    QFont f = title->font();
    f.setPointSize(18);
    f.setBold(true);
    title->setFont(f);
    top->addWidget(title, 1);
    if (command.myself) {
        auto *remove = new QPushButton(QStringLiteral("删除"), card);
        remove->setObjectName(QStringLiteral("marketDelete"));
        remove->setStyleSheet(QStringLiteral(
            "QPushButton{background:#F44336;color:white;border-radius:6px;padding:4px 12px;}"));
        // Removal uses the share's sync id, not the record id. The QPointer keeps the question
        // from anchoring on a page that was deleted.
        const QString syncId = command.syncCommandId;
        QPointer<QWidget> self(this);
        connect(remove, &QPushButton::clicked, this, [self, syncId] {
            ask(QStringLiteral("确认"), QStringLiteral("确定要从命令市场中删除分享的命令吗？"),
                self, [syncId] { removeShared(syncId); });
        });
        top->addWidget(remove);
    }
    layout->addLayout(top);
    QLabel *remark = plainLabel(command.remark, card);
    remark->setProperty("hint", true);
    layout->addWidget(remark);
    auto *facts = new QHBoxLayout;
    for (const QString &fact :
         {QStringLiteral("下载次数: ") + QString::number(command.useNum),
          QStringLiteral("作者: ") + command.userName,
          QStringLiteral("更新时间: ") +
              localTimeText(command.updateTime, QLatin1String(kDefaultDateFormat))}) {
        QLabel *label = plainLabel(fact, card);
        label->setProperty("hint", true);
        facts->addWidget(label);
        facts->addSpacing(12);
    }
    facts->addStretch(1);
    auto *download =
        new QPushButton(command.use ? QStringLiteral("已下载") : QStringLiteral("下载"), card);
    download->setObjectName(QStringLiteral("marketDownload"));
    download->setStyleSheet(
        command.use
            ? QStringLiteral(
                  "QPushButton{background:#757575;color:white;border-radius:6px;padding:4px 12px;}")
            : QStringLiteral("QPushButton{background:#4CAF50;color:white;border-radius:6px;padding:"
                             "4px 12px;}"));
    QPointer<QWidget> self(this);
    // The command is copied into the lambda; clicking a card whose command is already downloaded
    // does nothing.
    connect(download, &QPushButton::clicked, this, [self, command] {
        if (!command.use)
            downloadMarketCommand(command, self);
    });
    facts->addWidget(download);
    layout->addLayout(facts);
    // Installing the page as the card's filter is what sends its hover and click events to
    // eventFilter.
    card->installEventFilter(this);
    return card;
}

bool CommandMarketPage::eventFilter(QObject *watched, QEvent *event) {
    auto *card = qobject_cast<QWidget *>(watched);
    // Only card frames are handled here, recognised by object name. Every other watched object
    // falls through to the base filter.
    if (card && card->objectName() == QLatin1String("marketCard")) {
        const QString id = card->property("commandId").toString();
        // Entering a card records its id as the hovered command; leaving clears it.
        if (event->type() == QEvent::Enter)
            market().state().hoveredCommand.set(id);
        else if (event->type() == QEvent::Leave)
            market().state().hoveredCommand.set(QString());
        else if (event->type() == QEvent::MouseButtonRelease &&
                 static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // The content is looked up by id in the current records. A card whose record is no
            // longer listed opens nothing.
            for (const CommandMarketModel &command : market().state().records.value())
                if (command.id == id) {
                    const QString content = command.content;
                    QPointer<QWidget> self(this);
                    // The preview opens on the next event-loop turn, anchored on the page only if
                    // the page still exists.
                    QTimer::singleShot(0, this, [self, content] { openPreview(content, self); });
                }
            // A left-button release on a card is consumed even when no record matched.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandMarketPage::rebuild() {
    CommandMarketState &state = market().state();
    // Classes.
    renewHolder(m_classes, m_classRow->parentWidget());
    auto *classes = new QHBoxLayout(m_classes);
    classes->setContentsMargins(0, 0, 0, 0);
    for (const CommandMarketClassModel &c : state.classes.value()) {
        auto *button = new QPushButton(c.name, m_classes);
        button->setObjectName(QStringLiteral("marketClass"));
        // The selected class is drawn filled and not flat; the others are flat.
        button->setProperty("flat", c.id != state.classId.value());
        button->setStyleSheet(selectedStyle(c.id == state.classId.value()));
        const qint64 id = c.id;
        connect(button, &QPushButton::clicked, this, [this, id] {
            // Selecting a class is deferred to the next turn, after the click handler has
            // returned.
            QTimer::singleShot(0, this, [id] { market().selectByClassId(id); });
        });
        classes->addWidget(button);
    }
    m_classRow->insertWidget(0, m_classes);
    // Cards.
    renewHolder(m_cards, m_list->parentWidget(), QStringLiteral("marketCards"));
    auto *cards = new QVBoxLayout(m_cards);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    for (const CommandMarketModel &command : state.records.value())
        cards->addWidget(card(command, m_cards));
    // The error shows only when loading has finished, no record came, and the state holds an error
    // text, for example after a failed first request.
    if (!state.loading.value() && state.records.value().isEmpty() &&
        !state.error.value().isEmpty()) {
        // Nothing came: say why, and offer to ask again.
        QLabel *why = plainLabel(state.error.value(), m_cards);
        why->setObjectName(QStringLiteral("marketError"));
        why->setWordWrap(true);
        why->setAlignment(Qt::AlignCenter);
        why->setStyleSheet(
            QStringLiteral("color:%1;padding-top:60px;").arg(Theme::current().hint().name()));
        cards->addWidget(why);
        auto *retry = new QPushButton(QStringLiteral("重试"), m_cards);
        retry->setObjectName(QStringLiteral("marketRetry"));
        connect(retry, &QPushButton::clicked, this, [this] {
            // Retry asks the same queries as showEvent: the classes only if none are loaded, then
            // the records.
            QTimer::singleShot(0, this, [] {
                if (market().state().classes.value().isEmpty())
                    market().loadCommandMarketClass();
                market().loadMoreCommandMarket();
            });
        });
        cards->addWidget(retry, 0, Qt::AlignHCenter);
    }
    if (state.loading.value()) {
        auto *spinner = new QProgressBar(m_cards);
        spinner->setObjectName(QStringLiteral("marketLoading"));
        // A range of 0 to 0 makes the bar an indeterminate busy indicator, shown below any cards
        // while loading.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(160);
        spinner->setTextVisible(false);
        cards->addWidget(spinner, 0, Qt::AlignHCenter);
    }
    m_list->insertWidget(0, m_cards);
    // Page buttons.
    renewHolder(m_pages, this, QStringLiteral("marketPages"));
    auto *pages = new QHBoxLayout(m_pages);
    pages->setContentsMargins(0, 0, 0, 0);
    // pageButtons gives the page numbers to show for the current and total pages; a 0 marks a gap
    // and is drawn as "...".
    for (qint64 page : CommandMarketLogic::pageButtons(state.current.value(), state.totalPages())) {
        if (page == 0) {
            pages->addWidget(plainLabel(QStringLiteral("..."), m_pages));
            continue;
        }
        auto *button = new QPushButton(QString::number(page), m_pages);
        button->setObjectName(QStringLiteral("marketPage"));
        button->setStyleSheet(selectedStyle(page == state.current.value()));
        button->setProperty("flat", page != state.current.value());
        connect(button, &QPushButton::clicked, this, [this, page] {
            // The page jump is deferred like the class selection.
            QTimer::singleShot(0, this, [page] { market().jumpToPage(page); });
        });
        pages->addWidget(button);
    }
    // Inserted at index 1, between the two stretches set up in the constructor.
    m_pagesRow->insertWidget(1, m_pages);
}

} // namespace vantle
