/*
 * Builds the side menu: a logo and title, a search field, a column of animated MenuItem rows, an
 * optional notice card and a user card. Rows never set their own state. Hover and click go to
 * MenuLogic, whose selected, hovered and terminalOpen values refreshSelection reads back into each
 * row. The notice is fetched once at construction through the settable NoticeSource. refreshNotice
 * rebuilds it whenever the notice, its read status or the theme changes. The user card shows the
 * signed-in name or guest text, and a click on it opens login or requests the account view.
 */
#include "MenuPage.h"

#include "http/HttpService.h"
#include "common/Desktop.h"
#include "common/Icons.h"
#include "logic/ActiveStatusServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vantle {

namespace {

// A function-local static, so setNoticeSource works before any MenuPage exists and every page
// reads the same source.
MenuPage::NoticeSource &noticeSource() {
    static MenuPage::NoticeSource source;
    return source;
}

// Strings come back without quotes and null gives an empty string. Numbers, objects and arrays
// give their JSON text, so 42 becomes "42".
QString jsonString(const Json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return QString();
    return QString::fromStdString(value.dump());
}

QString noticeField(const std::optional<Json> &notice, const char *key) {
    // A missing notice, a non-object or an absent key all give an empty string, so callers need no
    // checks.
    if (!notice || !notice->is_object() || !notice->contains(key))
        return QString();
    return jsonString((*notice)[key]);
}

QPixmap logoPixmap(bool dark, int size, qreal ratio) {
    QSvgRenderer renderer(dark ? QStringLiteral(":/static/img/svg/logo_white.svg")
                               : QStringLiteral(":/static/img/svg/logo_black.svg"));
    // Rendered in device pixels and tagged with the ratio, so size 32 at ratio 2 gives a 64 x 64
    // pixmap drawn as 32 x 32.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

// ---- MenuItem ----

MenuItem::MenuItem(QString key, QString label, int icon, QWidget *parent)
    : QWidget(parent), m_key(std::move(key)), m_label(std::move(label)), m_icon(icon) {
    // takesClicks in HomePage matches the menuItem_ prefix, so presses on rows inside the drag
    // strip are not turned into window moves.
    setObjectName(QStringLiteral("menuItem_") + m_key);
    setFixedHeight(44);
    setCursor(Qt::PointingHandCursor);
    m_animation.setDuration(200);
    // Each step stores the highlight level, from 0 to 1, and repaints; paintEvent turns it into
    // the fill's opacity.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_highlight = v.toDouble();
        update();
    });
}

void MenuItem::animateTo(double target) {
    m_animation.stop();
    // Starting from the current level lets a quick enter and leave reverse mid-fade.
    m_animation.setStartValue(m_highlight);
    m_animation.setEndValue(target);
    m_animation.start();
}

void MenuItem::setSelected(bool selected) {
    if (m_selected == selected)
        return;
    m_selected = selected;
    // The highlight stays full while the row is either selected or hovered, so unhovering a
    // selected row keeps its fill.
    animateTo(m_selected || m_hovered ? 1.0 : 0.0);
    update();
}

void MenuItem::setHovered(bool hovered) {
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    animateTo(m_selected || m_hovered ? 1.0 : 0.0);
}

void MenuItem::enterEvent(QEnterEvent *) {
    // Hover is reported to MenuLogic, not applied here; the row changes only when refreshSelection
    // reads it back.
    Registry::instance().putNew<MenuLogic>().setHover(m_key);
}

void MenuItem::leaveEvent(QEvent *) {
    Registry::instance().putNew<MenuLogic>().setHover(std::nullopt);
}

void MenuItem::mouseReleaseEvent(QMouseEvent *event) {
    // Emits only when the release is still over the row, so dragging off cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked(m_key);
}

void MenuItem::paintEvent(QPaintEvent *) {
    const Theme &theme = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_highlight > 0) {
        QColor fill = theme.text;
        // At full highlight the fill is the text colour at 10 % opacity.
        fill.setAlphaF(float(0.1 * m_highlight));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QColor color = m_selected ? theme.primary : theme.text;
    painter.drawPixmap(12, (height() - 20) / 2,
                       iconPixmap(IconName(m_icon), color, 20, devicePixelRatioF()));
    QFont font = this->font();
    font.setPointSize(11); // 15 logical pixels
    font.setPixelSize(15);
    font.setBold(m_selected);
    painter.setFont(font);
    painter.setPen(color);
    const QRect textRect(44, 0, width() - 44, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, m_label);
    if (!m_tag.isEmpty()) {
        // The tag starts 8 pixels after the label's measured width, so it follows labels of any
        // length; its pill is the tag text plus 5 pixels on each side.
        const int labelWidth = QFontMetrics(font).horizontalAdvance(m_label);
        QFont tagFont = this->font();
        tagFont.setPixelSize(10);
        tagFont.setBold(true);
        const int tagWidth = QFontMetrics(tagFont).horizontalAdvance(m_tag) + 10;
        const QRectF tag(44 + labelWidth + 8, (height() - 16) / 2.0, tagWidth, 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFF, 0x98, 0x00));
        painter.drawRoundedRect(tag, 4, 4);
        painter.setFont(tagFont);
        painter.setPen(Qt::white);
        painter.drawText(tag, Qt::AlignCenter, m_tag);
    }
}

// ---- MenuPage ----

void MenuPage::setNoticeSource(NoticeSource source) { noticeSource() = std::move(source); }

MenuPage::MenuPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("menuPage"));
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("menuLogo"));
    m_logo->setFixedSize(32, 32);
    header->addWidget(m_logo);
    auto *title = new QLabel(QStringLiteral("Vantle-Pro"), this);
    title->setObjectName(QStringLiteral("menuTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    layout->addLayout(header);
    layout->addSpacing(12);

    auto *search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("menuSearch"));
    search->setPlaceholderText(QStringLiteral("搜索"));
    search->addAction(themedIcon(IconName::Search, QColor(Qt::gray), 16),
                      QLineEdit::LeadingPosition);
    layout->addWidget(search);
    layout->addSpacing(10);

    struct Entry {
        const char *key;
        const char *label;
        IconName icon;
    } entries[] = {
        {"hosts", "主机列表", IconName::Dashboard}, {"term", "终端", IconName::Terminal},
        {"ai", "AI助手", IconName::Blur},           {"note", "笔记", IconName::Note},
        {"command_market", "命令市场", IconName::LightBulb},
        {"setting", "设置", IconName::Settings},
    };
    // Rows are added in table order; item() finds them again by key.
    for (const auto &entry : entries) {
        auto *item = new MenuItem(QString::fromLatin1(entry.key), QString::fromUtf8(entry.label),
                                  int(entry.icon), this);
        if (item->key() == QLatin1String("note"))
            item->setTag(QStringLiteral("BETA"));
        connect(item, &MenuItem::clicked, this, &MenuPage::onItemClicked);
        layout->addWidget(item);
        m_items.append(item);
    }
    layout->addStretch(1);

    m_noticeCard = new QWidget(this);
    m_noticeCard->setObjectName(QStringLiteral("noticeCard"));
    m_noticeCard->setAttribute(Qt::WA_StyledBackground);
    m_noticeLayout = new QVBoxLayout(m_noticeCard);
    m_noticeLayout->setContentsMargins(12, 10, 12, 12);
    layout->addWidget(m_noticeCard);
    m_noticeCard->hide();
    layout->addSpacing(8);

    m_userCard = new QWidget(this);
    m_userCard->setObjectName(QStringLiteral("userCard"));
    m_userCard->setAttribute(Qt::WA_StyledBackground);
    m_userCard->setCursor(Qt::PointingHandCursor);
    // The user card is a plain widget, so its clicks are caught through this page's eventFilter.
    m_userCard->installEventFilter(this);
    auto *userRow = new QHBoxLayout(m_userCard);
    userRow->setContentsMargins(10, 10, 10, 10);
    userRow->setSpacing(10);
    auto *avatar = new QLabel(QStringLiteral("SSH"), m_userCard);
    avatar->setObjectName(QStringLiteral("avatar"));
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    userRow->addWidget(avatar);
    auto *userTexts = new QVBoxLayout;
    userTexts->setSpacing(2);
    m_userTitle = new QLabel(m_userCard);
    m_userTitle->setObjectName(QStringLiteral("userTitle"));
    m_userTitle->setTextFormat(Qt::PlainText); // the account name comes from the server
    QFont bold = m_userTitle->font();
    bold.setBold(true);
    m_userTitle->setFont(bold);
    m_userSubtitle = new QLabel(m_userCard);
    m_userSubtitle->setObjectName(QStringLiteral("userSubtitle"));
    m_userSubtitle->setProperty("hint", true);
    userTexts->addWidget(m_userTitle);
    userTexts->addWidget(m_userSubtitle);
    userRow->addLayout(userTexts, 1);
    layout->addWidget(m_userCard);

    auto &menu = Registry::instance().putNew<MenuLogic>();
    // A change in any of the three MenuLogic values re-syncs every row.
    menu.state().selected.subscribe(this, [this] { refreshSelection(); });
    menu.state().hovered.subscribe(this, [this] { refreshSelection(); });
    menu.state().terminalOpen.subscribe(this, [this] { refreshSelection(); });
    // User and status states are observed only if they are registered when the menu is built.
    if (auto *users = Registry::instance().tryFind<UserState>())
        users->user.subscribe(this, [this] { refreshUser(); });
    if (auto *status = Registry::instance().tryFind<ActiveStatusState>())
        status->status.subscribe(this, [this] { refreshNotice(); });
    mainThemeModel().subscribe(this, [this] { applyTheme(); });

    refreshSelection();
    refreshUser();
    applyTheme();
    // Starts the loadNotice coroutine, which finishes on its own once the source replies.
    loadNotice();
}

MenuItem *MenuPage::item(const QString &key) const {
    for (MenuItem *item : m_items)
        if (item->key() == key)
            return item;
    return nullptr;
}

void MenuPage::onItemClicked(const QString &key) {
    // The assistant entry opens the floating panel instead of navigating to a page.
    if (key == QLatin1String("ai")) {
        Q_EMIT assistantRequested();
        return;
    }
    goToPage(key);
}

void MenuPage::refreshSelection() {
    const MenuState &state = Registry::instance().putNew<MenuLogic>().state();
    for (MenuItem *item : m_items) {
        // setSelected and setHovered return early when nothing changed, so calling them for every
        // row restarts no animation needlessly.
        item->setSelected(item->key() == state.selected.value());
        item->setHovered(state.hovered.value() == item->key());
        if (item->key() == QLatin1String("term"))
            item->setVisible(state.terminalOpen.value());
    }
}

void MenuPage::setNotice(const std::optional<Json> &notice) {
    m_notice = notice;
    refreshNotice();
}

QCoro::Task<> MenuPage::loadNotice() {
    // With no source set, nothing is fetched and the card stays hidden.
    if (!noticeSource())
        co_return;
    // The page may be destroyed while the request runs, so the QPointer is checked after the await
    // before any member is touched.
    QPointer<MenuPage> self(this);
    std::optional<Json> reply = co_await noticeSource()();
    if (!self || !answerSucceeded(reply))
        co_return;
    // Only an object under data becomes the notice; anything else keeps the previous one.
    auto data = reply->find("data");
    if (data != reply->end() && data->is_object())
        setNotice(*data);
}

void MenuPage::refreshNotice() {
    // Rebuild the card's content for the current notice.
    while (QLayoutItem *child = m_noticeLayout->takeAt(0)) {
        if (child->layout()) {
            while (QLayoutItem *inner = child->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete child->widget();
        delete child;
    }
    const QString id = noticeField(m_notice, "id");
    QString read;
    if (auto *status = Registry::instance().tryFind<ActiveStatusState>())
        if (status->status.value())
            read = status->status.value()->noticeRead.value_or(QString());
    if (!m_notice || id == read) {
        m_noticeCard->hide();
        return;
    }
    const Theme &theme = Theme::current();
    auto *top = new QHBoxLayout;
    auto *title = new QLabel(noticeField(m_notice, "title"), m_noticeCard);
    title->setObjectName(QStringLiteral("noticeTitle"));
    title->setTextFormat(Qt::PlainText); // the server's text, never markup
    title->setWordWrap(true);
    // Uses fixed black text because the card is filled with the theme's secondary colour in both
    // themes.
    title->setStyleSheet(QStringLiteral("color: black; font-weight: bold;"));
    top->addWidget(title, 1);
    auto *close = new QToolButton(m_noticeCard);
    close->setObjectName(QStringLiteral("noticeClose"));
    close->setIcon(themedIcon(IconName::Close, Qt::black, 14));
    close->setAutoRaise(true);
    close->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // The read mark rebuilds this card: stored after the click has finished, never under it.
    connect(close, &QToolButton::clicked, this, [this, id] {
        // The id is captured by value, since the card and m_notice may have changed by the time
        // the deferred call runs.
        QTimer::singleShot(0, this, [this, id] {
            if (auto read = Registry::instance().putNew<ActiveStatusServiceLogic>().noticeRead(id); !read) {
                // Closed for now; the notice comes back at the next start.
                m_noticeCard->hide();
                showToastFlat(QStringLiteral("保存失败"), read.error(), QStringLiteral("error"));
            }
        });
    });
    top->addWidget(close, 0, Qt::AlignTop);
    m_noticeLayout->addLayout(top);
    auto *content = new QLabel(noticeField(m_notice, "content"), m_noticeCard);
    content->setObjectName(QStringLiteral("noticeContent"));
    content->setTextFormat(Qt::PlainText);
    content->setWordWrap(true);
    content->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.75);"));
    m_noticeLayout->addWidget(content);
    const QString url = noticeField(m_notice, "url");
    // Without a url the button is still added but has no text, and clicking it does nothing.
    auto *view = new QPushButton(url.isEmpty() ? QString() : QStringLiteral("查看"), m_noticeCard);
    view->setObjectName(QStringLiteral("noticeView"));
    view->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white;"
                                       " border-radius: 6px; padding: 4px 12px; }")
                            .arg(theme.primary.name()));
    connect(view, &QPushButton::clicked, this, [url] {
        if (url.isEmpty())
            return;
        // The address comes from the server: only a web page may be handed to the desktop,
        // never a local file, a share or another program's scheme.
        const QUrl address(url, QUrl::StrictMode);
        // The scheme is compared in lower case, so HTTPS passes. A valid address with an empty
        // host, such as a file path, is refused.
        const QString scheme = address.scheme().toLower();
        if (!address.isValid() || address.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            showToastFlat(QStringLiteral("打开失败"), QStringLiteral("无法打开 URL: ") + url,
                          QStringLiteral("error"));
            return;
        }
        if (auto opened = openUrl(url); !opened)
            showToastFlat(QStringLiteral("打开失败"), opened.error(), QStringLiteral("error"));
    });
    m_noticeLayout->addWidget(view, 0, Qt::AlignLeft);
    m_noticeCard->show();
}

void MenuPage::refreshUser() {
    UserModelPtr user;
    if (auto *users = Registry::instance().tryFind<UserState>())
        user = users->user.value();
    if (user) {
        // A signed-in user without a name shows an empty title.
        m_userTitle->setText(user->name.value_or(QString()));
        m_userSubtitle->hide();
    } else {
        m_userTitle->setText(QStringLiteral("访客用户"));
        m_userSubtitle->setText(QStringLiteral("目前为注销状态"));
        m_userSubtitle->show();
    }
}

bool MenuPage::eventFilter(QObject *watched, QEvent *event) {
    // Signed-out users go to the login page; signed-in users trigger accountRequested, which
    // IndexPage answers with openUserInfo.
    if (watched == m_userCard && event->type() == QEvent::MouseButtonRelease) {
        bool signedIn = false;
        if (auto *users = Registry::instance().tryFind<UserState>())
            signedIn = users->user.value() != nullptr;
        if (!signedIn)
            goToPage(QStringLiteral("login"));
        else
            Q_EMIT accountRequested();
        // The release is consumed, so the card's children do not see it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MenuPage::applyTheme() {
    const Theme &theme = Theme::current();
    m_logo->setPixmap(logoPixmap(theme.dark, 32, devicePixelRatioF()));
    QColor searchFill = theme.background;
    searchFill.setAlphaF(0.1f);
    QColor cardFill = theme.text;
    cardFill.setAlphaF(0.1f);
    // Rebuilds the whole stylesheet from theme colours; %3, the secondary colour, fills both the
    // notice card and the avatar.
    setStyleSheet(
        QStringLiteral("QLineEdit#menuSearch { background: %1; border: 1px solid %2;"
                       " border-radius: 10px; padding: 7px 8px; }"
                       "QWidget#noticeCard { background: %3; border-radius: 12px; }"
                       "QWidget#userCard { background: %4; border-radius: 12px; }"
                       "QLabel#avatar { background: %3; color: white; border-radius: 20px;"
                       " font-weight: bold; }")
            .arg(searchFill.name(QColor::HexArgb),
                 adjustColorBrightness(theme.background, theme.dark ? 1.6 : 0.9).name(),
                 theme.secondary.name(), cardFill.name(QColor::HexArgb)));
    // The notice card is rebuilt because its view button has the primary colour baked in when it
    // is created.
    refreshNotice();
    update();
}

void MenuPage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Fills the theme background itself, since the top-level window is translucent.
    painter.fillRect(rect(), Theme::current().background);
}

} // namespace vantle
