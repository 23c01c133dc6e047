/*
 * Builds the assistant chat page: a scroll area of message rows fed by AiChat's signals, and an
 * input line whose Enter, like AiLogic's questionAsked, hands text to AiChat::sendMessage. Each
 * message gets one Entry in m_entries at the same index it has in m_chat->messages(); addEntry
 * creates it and render redraws it from the message. A changed message is only marked dirty, and a
 * single-shot timer batches the changes so that renderDirty redraws dirty entries at most once per
 * kRenderGapMs. Bubble widths follow the viewport through the event filter. New messages and
 * events start a delayed, animated scroll to the end.
 */
#include "AiPage.h"

#include "MarkdownView.h"
#include "ai/AiChat.h"
#include "ai/AiLogic.h"
#include "common/Icons.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {

// The avatar is a circle twice this radius across, 30 by 30 logical pixels, and the avatar label
// in addEntry gets that same fixed size.
constexpr int kAvatarRadius = 15;
constexpr int kAvatarIcon = 14;
// Inner margin on all four sides of a bubble; fit subtracts it twice from the bubble width, so a
// 400-pixel bubble leaves 380 pixels for text.
constexpr int kBubblePadding = 10;
const QColor kAiAvatar(0x44, 0x8A, 0xFF);   // blue accent
const QColor kUserAvatar(0x4C, 0xAF, 0x50); // green

// Formats a colour for a style sheet with the alpha as a fraction to three places: red 10, green
// 20, blue 30 at half alpha gives rgba(10,20,30,0.500), and an opaque colour ends in 1.000.
QString css(const QColor &c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// The backing pixmap has size times ratio device pixels but reports size logical pixels. At ratio
// 2 it holds 60x60 pixels and draws as 30x30, so the circle and icon stay sharp on dense screens.
QPixmap avatarPixmap(bool ai, qreal ratio) {
    const int size = kAvatarRadius * 2;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ai ? kAiAvatar : kUserAvatar);
    painter.drawEllipse(QRectF(0, 0, size, size));
    const QPixmap icon =
        iconPixmap(ai ? IconName::Robot : IconName::Person, Qt::white, kAvatarIcon, ratio);
    // Centres the 14-pixel icon in the 30-pixel circle at (30 - 14) / 2 = 8 from the left and top.
    const qreal at = (size - kAvatarIcon) / 2.0;
    painter.drawPixmap(QPointF(at, at), icon);
    return pixmap;
}

// Any role other than exactly "ai" is drawn as the user's: aligned right, with the user avatar and
// the lighter bubble.
bool isAi(const AiMessage &message) {
    return message.role == QLatin1String("ai");
}

} // namespace

AiPage::AiPage(QWidget *parent)
    : QWidget(parent)
    , m_chat(new AiChat(this))
    , m_renderTimer(new QTimer(this))
    , m_scrollTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("aiPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("aiMessageList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listContent = new QWidget;
    m_listContent->setObjectName(QStringLiteral("aiMessages"));
    m_listLayout = new QVBoxLayout(m_listContent);
    m_listLayout->setContentsMargins(10, 10, 10, 10);
    m_listLayout->setSpacing(12);
    // The stretch always stays last in the list layout; addEntry inserts each row just before it,
    // so rows gather at the top in message order.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_listContent);
    // Viewport resizes reach eventFilter, which refits every bubble to the new width.
    m_scroll->viewport()->installEventFilter(this);
    layout->addWidget(m_scroll, 1);

    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("aiInput"));
    m_input->setPlaceholderText(QStringLiteral("请输入您的问题"));
    m_input->setFixedHeight(45);
    connect(m_input, &QLineEdit::returnPressed, this, &AiPage::submit);
    auto *inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(10, 0, 10, 10);
    inputRow->addWidget(m_input);
    layout->addLayout(inputRow);

    m_renderTimer->setSingleShot(true);
    // Zero is only the starting interval; markDirty restarts the timer with whatever remains of
    // kRenderGapMs since the last render.
    m_renderTimer->setInterval(0);
    connect(m_renderTimer, &QTimer::timeout, this, &AiPage::renderDirty);
    m_scrollTimer->setSingleShot(true);
    // Scroll requests within 100 ms merge into one, and the new rows get time to be laid out
    // before the scroll bar's maximum is read.
    m_scrollTimer->setInterval(100);
    connect(m_scrollTimer, &QTimer::timeout, this, &AiPage::scrollToEnd);
    m_scrollAnimation = new QPropertyAnimation(m_scroll->verticalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(300);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);

    connect(m_chat, &AiChat::messageAdded, this, [this](int index) {
        addEntry(index);
        scrollSoon();
    });
    connect(m_chat, &AiChat::messageChanged, this, &AiPage::markDirty);
    connect(m_chat, &AiChat::eventArrived, this, [this] { scrollSoon(); });
    // Messages the chat already holds get their rows now, in index order, so entry i matches
    // message i from the start.
    for (int i = 0; i < m_chat->messages().size(); ++i)
        addEntry(i);

    connect(&Registry::instance().putNew<AiLogic>(), &AiLogic::questionAsked, this,
            [this](const QString &question) { m_chat->sendMessage(question); });

    // A change of theme or interface font restyles and rerenders every entry.
    mainThemeModel().subscribe(this, [this] { applyTheme(); });
    interfaceFontFamily().subscribe(this, [this] { applyTheme(); });
    applyTheme();
}

// Blank or whitespace-only input is ignored and stays in the field. Otherwise the field is cleared
// and the untrimmed text is sent.
void AiPage::submit() {
    const QString text = m_input->text();
    if (text.trimmed().isEmpty())
        return;
    m_input->clear();
    m_chat->sendMessage(text);
}

// For an index out of range, value() gives a default Entry with null pointers, so these accessors
// return an empty string or null instead of failing.
QString AiPage::shownText(int index) const {
    return m_entries.value(index).text ? m_entries.at(index).text->toPlainText() : QString();
}

QString AiPage::shownNotice(int index) const {
    const Entry entry = m_entries.value(index);
    return entry.notice && !entry.notice->isHidden() ? entry.notice->text() : QString();
}

MarkdownView *AiPage::bubbleText(int index) const {
    return m_entries.value(index).text;
}

QFrame *AiPage::bubble(int index) const {
    return m_entries.value(index).bubble;
}

// Expects index to equal m_entries.size(), that is, messages are only appended: the entry is
// appended below, and styleEntry and render then look it up by that index.
void AiPage::addEntry(int index) {
    const AiMessage &message = m_chat->messages().at(index);
    const bool ai = isAi(message);
    Entry entry;
    entry.row = new QWidget(m_listContent);
    entry.row->setProperty("role", message.role);
    auto *rowLayout = new QVBoxLayout(entry.row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    const Qt::Alignment side = ai ? Qt::AlignLeft : Qt::AlignRight;

    entry.avatar = new QLabel(entry.row);
    entry.avatar->setObjectName(ai ? QStringLiteral("aiAvatar") : QStringLiteral("userAvatar"));
    entry.avatar->setFixedSize(kAvatarRadius * 2, kAvatarRadius * 2);
    entry.avatar->setPixmap(avatarPixmap(ai, devicePixelRatioF()));
    rowLayout->addWidget(entry.avatar, 0, side);

    entry.bubble = new QFrame(entry.row);
    entry.bubble->setObjectName(QStringLiteral("aiBubble"));
    auto *bubbleLayout = new QVBoxLayout(entry.bubble);
    bubbleLayout->setContentsMargins(kBubblePadding, kBubblePadding, kBubblePadding,
                                     kBubblePadding);
    bubbleLayout->setSpacing(6);
    // With a fixed-size constraint the bubble takes exactly the size of its text and notice, which
    // fit sets explicitly.
    bubbleLayout->setSizeConstraint(QLayout::SetFixedSize);
    entry.text = new MarkdownView(entry.bubble);
    entry.text->setObjectName(QStringLiteral("aiBubbleText"));
    bubbleLayout->addWidget(entry.text);
    entry.notice = new QLabel(entry.bubble);
    entry.notice->setObjectName(QStringLiteral("aiBubbleNotice"));
    entry.notice->setTextFormat(Qt::PlainText);
    entry.notice->setWordWrap(true);
    entry.notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    entry.notice->hide();
    bubbleLayout->addWidget(entry.notice);
    rowLayout->addWidget(entry.bubble, 0, side);

    // count() - 1 is the position of the trailing stretch, so the row goes just above it.
    m_listLayout->insertWidget(m_listLayout->count() - 1, entry.row);
    m_entries.append(entry);
    styleEntry(index);
    render(index);
}

void AiPage::markDirty(int index) {
    // An index with no entry yet is ignored.
    if (index < 0 || index >= m_entries.size())
        return;
    m_entries[index].dirty = true;
    // Several events of one burst are drawn once, and an answer streaming in is laid out a few
    // times a second at most: each layout reads the whole answer so far.
    if (m_renderTimer->isActive())
        return;
    // With no earlier render the gap counts as already passed, so the timer fires at once. If the
    // last render was 50 ms ago, the timer is set to 150 ms; if it was 300 ms ago, to 0.
    const qint64 since = m_lastRender.isValid() ? m_lastRender.elapsed() : kRenderGapMs;
    m_renderTimer->start(int(qMax<qint64>(0, kRenderGapMs - since)));
}

void AiPage::renderDirty() {
    // The clock restarts before drawing, so the next gap is measured from the start of this
    // render.
    m_lastRender.start();
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).dirty)
            render(i);
}

void AiPage::render(int index) {
    Entry &entry = m_entries[index];
    const AiMessage &message = m_chat->messages().at(index);
    const Theme &theme = Theme::current();
    // A streaming or retrying message with no text yet shows an ellipsis as its placeholder.
    const bool waiting =
        message.message.isEmpty() && (message.state == AiMessage::State::Streaming ||
                                      message.state == AiMessage::State::Retrying);
    const QColor codeFill = theme.withAlpha(theme.text, 0.08);
    entry.text->setMarkdownText(waiting ? QStringLiteral("…") : message.message, theme.text,
                                codeFill, kBodyPoints);
    // The text is hidden only when the message has no text, is not waiting and has a notice, so
    // the bubble shows just the notice. An empty message with no notice still keeps its empty text
    // visible.
    entry.text->setVisible(waiting || !message.message.isEmpty() || message.notice.isEmpty());
    entry.notice->setText(message.notice);
    entry.notice->setVisible(!message.notice.isEmpty());
    // The notice uses the error toast colour for a failed message and the theme's hint colour
    // otherwise.
    entry.notice->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12pt;")
            .arg(css(message.state == AiMessage::State::Failed ? QColor(ToastColors::error)
                                                               : theme.hint())));
    entry.dirty = false;
    // Every render refits the entry, because new text changes its size.
    fit(entry);
}

// The smaller of 70% of the window width and the viewport width minus 20 pixels of list margins
// and a scroll bar's width, and never under 60. With a window of 1000, a viewport of 600 and a
// 12-pixel bar, this is min(700, 568) = 568.
int AiPage::bubbleMaxWidth() const {
    const int windowWidth = window() ? window()->width() : width();
    const int available =
        m_scroll->viewport()->width() - 20 - m_scroll->verticalScrollBar()->sizeHint().width();
    return qMax(60, qMin(int(windowWidth * 0.7), available));
}

void AiPage::fit(Entry &entry) {
    const int inner = bubbleMaxWidth() - 2 * kBubblePadding;
    entry.text->fitTo(inner);
    // As wide as its one line would be, up to the bubble's width, then wrapped.
    entry.notice->ensurePolished();
    const int natural = entry.notice->fontMetrics().horizontalAdvance(entry.notice->text()) + 2;
    // The notice's one-line width plus 2, at most the inner width and at least 1: a short notice
    // keeps a narrow bubble, and a long one wraps at the bubble's width.
    entry.notice->setFixedWidth(qMax(1, qMin(inner, natural)));
}

void AiPage::fitAll() {
    for (Entry &entry : m_entries)
        fit(entry);
}

void AiPage::styleEntry(int index) {
    const Entry &entry = m_entries.at(index);
    const Theme &theme = Theme::current();
    const bool ai = isAi(m_chat->messages().at(index));
    // AI bubbles use a brightness factor of 0.85 on the theme background and user bubbles 0.95, so
    // the two sides differ.
    const QColor fill = adjustColorBrightness(theme.background, ai ? 0.85 : 0.95);
    entry.bubble->setStyleSheet(
        QStringLiteral("QFrame#aiBubble { background: %1; border-radius: 10px; }").arg(css(fill)));
    // The avatar is redrawn as well, so it follows the current device pixel ratio.
    entry.avatar->setPixmap(avatarPixmap(ai, devicePixelRatioF()));
}

void AiPage::applyTheme() {
    const Theme &theme = Theme::current();
    setStyleSheet(QStringLiteral(
        "QScrollArea#aiMessageList, QWidget#aiMessages { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listContent->setAutoFillBackground(false);
    QFont font = interfaceFont(interfaceFontFamily().value(), 14);
    m_input->setFont(font);
    m_input->setStyleSheet(
        QStringLiteral("QLineEdit#aiInput { background: %1; color: %2; border: none;"
                       " border-radius: 10px; padding: 0 12px; selection-background-color: %3; }")
            .arg(css(adjustColorBrightness(theme.background, 0.8)), css(theme.text),
                 css(theme.primary)));
    // Entries are restyled and then rerendered, which picks up the new text colour, code fill and
    // font.
    for (int i = 0; i < m_entries.size(); ++i) {
        styleEntry(i);
        render(i);
    }
}

// Starts the delay only when none is pending. A stream of events then scrolls at most once per 100
// ms, and never later than 100 ms after the first request.
void AiPage::scrollSoon() {
    if (!m_scrollTimer->isActive())
        m_scrollTimer->start();
}

// Stopping first replaces a running animation, so the scroll always runs from the current position
// to the current maximum.
void AiPage::scrollToEnd() {
    QScrollBar *bar = m_scroll->verticalScrollBar();
    m_scrollAnimation->stop();
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(bar->maximum());
    m_scrollAnimation->start();
}

// Only viewport resizes are acted on, and the event is always passed on rather than consumed.
bool AiPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        fitAll();
    return QWidget::eventFilter(watched, event);
}

} // namespace vantle
