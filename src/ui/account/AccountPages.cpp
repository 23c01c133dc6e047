/*
 * Builds the account screens: a login page, the forms it opens on top of itself for registering,
 * resetting a password and changing the bound email, and a card with the signed-in user. Each form
 * stacks AccountField rows in a centred column from AccountForm, checks them locally and sends one
 * UserApi request from a coroutine. The coroutine holds the widget through a QPointer because the
 * widget may be gone when the answer comes. LoginPage keeps its own form at index 0 of a
 * QStackedWidget and puts at most one other form above it, deleting the old one when another opens
 * or when the form asks to close. EmailCodeButton disables itself while a code is requested and
 * then counts down on a timer before it can ask again.
 */
#include "AccountPages.h"

#include "common/BottomSheet.h"
#include "common/Desktop.h"
#include "common/Icons.h"
#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "http/HttpService.h"
#include "http/ServerSettings.h"
#include "http/UserApi.h"
#include "logic/UserServiceLogic.h"
#include "nav/MenuLogic.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {

constexpr int kPageWidth = 400;
constexpr int kErrorToastMs = 3000;
// The length of one countdown tick for every EmailCodeButton. setSecondLength changes it for all
// buttons, including one that is already counting once its timer restarts.
std::chrono::milliseconds g_second{1000};

// The colours come from the theme current at the call, so a field keeps the style it had when it
// was built.
QString fieldStyle() {
    const Theme &theme = Theme::current();
    return QStringLiteral("QLineEdit{background:%1;border:none;border-radius:10px;"
                          "padding:10px 12px;color:%2;}")
        .arg(theme.withAlpha(theme.text, 0.10).name(QColor::HexArgb), theme.text.name());
}

} // namespace

// ---------------------------------------------------------------------------------------------

AccountField::AccountField(const QString &placeholder, bool hidden, QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    m_edit = new QLineEdit(this);
    // The placeholder doubles as the object name, so a field can be found by the text it shows.
    m_edit->setObjectName(placeholder);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setStyleSheet(fieldStyle());
    if (hidden)
        m_edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_edit);
    // The message line under the edit stays hidden while empty, so a field without a message takes
    // only the edit's height.
    m_message = plainLabel(QString(), this);
    m_message->setObjectName(QStringLiteral("fieldMessage"));
    m_message->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().error.name()));
    m_message->hide();
    layout->addWidget(m_message);
    // Typing clears the message of the last submission.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { setMessage(QString()); });
}

QString AccountField::text() const {
    return m_edit->text();
}

void AccountField::setMessage(const QString &message) {
    m_message->setText(message);
    // An empty message hides the label as well as clearing it; every other text shows it.
    m_message->setVisible(!message.isEmpty());
}

QString AccountField::message() const {
    return m_message->text();
}

// ---------------------------------------------------------------------------------------------

EmailCodeButton::EmailCodeButton(AccountField *email, QWidget *parent)
    : QPushButton(parent)
    , m_email(email)
    , m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("emailCodeButton"));
    setProperty("flat", true);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(110);
    connect(m_timer, &QTimer::timeout, this, &EmailCodeButton::tick);
    connect(this, &QPushButton::clicked, this, &EmailCodeButton::request);
    // Sets the first label and enabled state before any click, from m_requested being false.
    showState();
}

void EmailCodeButton::setSecondLength(std::chrono::milliseconds length) {
    g_second = length;
}

bool EmailCodeButton::counting() const {
    return m_timer->isActive();
}

void EmailCodeButton::request() {
    // m_requested covers both the request in flight and the countdown after it, so clicks in
    // either phase do nothing.
    if (m_requested)
        return;
    const QString email = m_email->text().trimmed();
    // An empty address is refused before m_requested is set, so the button stays usable.
    if (email.isEmpty()) {
        showToastFlat(QStringLiteral("获取失败"), QStringLiteral("请输入邮箱"),
                      QStringLiteral("error"), kErrorToastMs);
        return;
    }
    m_requested = true;
    showState();
    // The coroutine gets the address by value and the button through a QPointer. If the button is
    // destroyed while waiting, it returns without a toast.
    [](QPointer<EmailCodeButton> self, QString email) -> QCoro::Task<> {
        const std::optional<Json> answer = co_await UserApi::sendEmailCode(email);
        if (!self)
            co_return;
        // On success m_requested stays true and the countdown starts; tick() is what clears it
        // later.
        if (answerSucceeded(answer)) {
            self->m_timer->start(g_second);
            co_return;
        }
        showToastFlat(QStringLiteral("获取失败"), answerReason(answer), QStringLiteral("error"),
                      kErrorToastMs);
        // On failure the button is usable again at once, with no countdown.
        self->m_requested = false;
        self->showState();
    }(QPointer<EmailCodeButton>(this), email);
}

void EmailCodeButton::tick() {
    // The count is checked before it is decremented, so the tick after the one that showed 0 ends
    // the countdown. For example, with m_countdown at 2 the ticks show 1, then 0, and the third
    // tick resets the count, stops the timer and re-enables the button.
    if (m_countdown < 1) {
        m_requested = false;
        // The count is reset here rather than at the next request, so the next countdown starts
        // from kLaterWait.
        m_countdown = kLaterWait;
        m_timer->stop();
    } else {
        --m_countdown;
    }
    showState();
}

void EmailCodeButton::showState() {
    setEnabled(!m_requested);
    // While a request is in flight the button already shows the count, before the timer starts.
    setText(m_requested ? QString::number(m_countdown) + QStringLiteral(" 秒后重试")
                        : QStringLiteral("获取验证码"));
}

// ---------------------------------------------------------------------------------------------

AccountForm::AccountForm(QWidget *parent)
    : QWidget(parent) {
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    // Equal stretches on both sides keep the fixed-width column centred horizontally.
    outer->addStretch(1);
    auto *column = new QWidget(this);
    column->setFixedWidth(kPageWidth);
    outer->addWidget(column);
    outer->addStretch(1);
    auto *holder = new QVBoxLayout(column);
    holder->setContentsMargins(0, 0, 0, 0);
    // With stretch 1 above and 2 below, the spare height is split 1:2, which puts the form above
    // the middle.
    holder->addStretch(1);
    // Fields added later by the subclasses go into this inner layout, after the heading.
    m_column = new QVBoxLayout;
    m_column->setSpacing(12);
    holder->addLayout(m_column);
    holder->addStretch(2);
    QLabel *heading = plainLabel(QStringLiteral("Vantle-Pro"), column);
    heading->setObjectName(QStringLiteral("accountHeading"));
    heading->setAlignment(Qt::AlignCenter);
    QFont f = heading->font();
    f.setPixelSize(30);
    f.setBold(true);
    heading->setFont(f);
    m_column->addWidget(heading);
    m_column->addSpacing(12);
}

AccountField *AccountForm::addField(const QString &placeholder, bool hidden) {
    auto *field = new AccountField(placeholder, hidden, this);
    m_column->addWidget(field);
    return field;
}

// The new field comes back through the out-parameter and the button as the return value, so a
// caller keeps both.
EmailCodeButton *AccountForm::addCodeField(AccountField **field, AccountField *email,
                                           const QString &placeholder) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    *field = new AccountField(placeholder, false, this);
    row->addWidget(*field, 1);
    auto *button = new EmailCodeButton(email, this);
    // Aligned to the top so that the field's message, when shown, grows the row below the edit
    // without stretching the button.
    row->addWidget(button, 0, Qt::AlignTop);
    m_column->addLayout(row);
    return button;
}

QPushButton *AccountForm::addWideButton(const QString &text, const QString &tip) {
    auto *button = new QPushButton(text, this);
    button->setObjectName(QStringLiteral("wideButton"));
    button->setToolTip(tip);
    button->setMinimumHeight(50);
    button->setCursor(Qt::PointingHandCursor);
    m_column->addSpacing(6);
    m_column->addWidget(button);
    return button;
}

QPushButton *AccountForm::addBackButton() {
    auto *back = new QPushButton(QStringLiteral("登录"), this);
    back->setObjectName(QStringLiteral("backToLogin"));
    back->setProperty("flat", true);
    back->setCursor(Qt::PointingHandCursor);
    m_column->addWidget(back, 0, Qt::AlignHCenter);
    // The button only signals; whoever shows the form decides how it closes.
    connect(back, &QPushButton::clicked, this, &AccountForm::closeRequested);
    return back;
}

bool AccountForm::requireFilled(const QList<std::pair<AccountField *, QString>> &fields) {
    bool filled = true;
    // Every field is checked, with no early return, so each empty field shows its message and each
    // filled one loses an old one in the same pass. The text is not trimmed, so a field holding
    // only spaces counts as filled.
    for (const auto &[field, message] : fields) {
        if (field->text().isEmpty()) {
            field->setMessage(message);
            filled = false;
        } else {
            field->setMessage(QString());
        }
    }
    return filled;
}

bool AccountForm::checkPasswords(AccountField *password, AccountField *confirm) {
    const QString differ = QStringLiteral("两次密码不一致，请确认密码");
    const bool bothSet = !password->text().isEmpty() && !confirm->text().isEmpty();
    // A mismatch is reported only when both fields have text. It marks both fields and leaves the
    // "required" messages aside.
    if (bothSet && password->text() != confirm->text()) {
        password->setMessage(differ);
        confirm->setMessage(differ);
        return false;
    }
    password->setMessage(password->text().isEmpty() ? QStringLiteral("请输入密码") : QString());
    confirm->setMessage(confirm->text().isEmpty() ? QStringLiteral("请输入确认密码") : QString());
    // An empty field gets its required message and the other is cleared. For example, "a" and ""
    // give no mismatch, clear the password's message, mark the confirm field and return false.
    return bothSet;
}

// ---------------------------------------------------------------------------------------------

Register::Register(QWidget *parent)
    : AccountForm(parent) {
    setObjectName(QStringLiteral("registerPage"));
    m_name = addField(QStringLiteral("用户名"));
    m_email = addField(QStringLiteral("邮箱"));
    addCodeField(&m_code, m_email, QStringLiteral("邮箱验证码"));
    m_password = addField(QStringLiteral("密码"), true);
    m_confirm = addField(QStringLiteral("确认密码"), true);
    m_submit = addWideButton(QStringLiteral("注册"), QStringLiteral("Extended"));
    addBackButton();
    connect(m_submit, &QPushButton::clicked, this, &Register::submit);
}

void Register::submit() {
    // Both checks run before the test below, so the field messages and the password messages all
    // appear after a single click.
    const bool filled = requireFilled({{m_name, QStringLiteral("请输入用户名")},
                                       {m_email, QStringLiteral("请输入邮箱")},
                                       {m_code, QStringLiteral("请输入邮箱验证码")}});
    const bool passwords = checkPasswords(m_password, m_confirm);
    if (!filled || !passwords)
        return;
    // The button stays disabled until the answer arrives, so one form sends one request at a time.
    m_submit->setEnabled(false);
    // The name and the password are passed as typed; the email and the code are trimmed.
    [](QPointer<Register> self, QString name, QString pwd, QString email,
       QString code) -> QCoro::Task<> {
        const std::optional<Json> answer = co_await UserApi::registerUser(name, pwd, email, code);
        // The toast below is shown even when the form has been closed meanwhile; only the button
        // needs the form.
        if (self)
            self->m_submit->setEnabled(true);
        if (answerSucceeded(answer))
            showToastFlat(QStringLiteral("注册成功"), QStringLiteral("恭喜注册成功！可进行登录"),
                          QStringLiteral("success"), 4000);
        else
            showToastFlat(QStringLiteral("注册失败"), answerReason(answer), QStringLiteral("error"),
                          kErrorToastMs);
    }(QPointer<Register>(this), m_name->text(), m_password->text(), m_email->text().trimmed(),
                     m_code->text().trimmed());
}

UpdatePwd::UpdatePwd(QWidget *parent)
    : AccountForm(parent) {
    setObjectName(QStringLiteral("updatePwdPage"));
    m_email = addField(QStringLiteral("邮箱"));
    addCodeField(&m_code, m_email, QStringLiteral("邮箱验证码"));
    m_password = addField(QStringLiteral("密码"), true);
    m_confirm = addField(QStringLiteral("确认密码"), true);
    m_submit = addWideButton(QStringLiteral("修改密码"), QStringLiteral("Extended"));
    addBackButton();
    connect(m_submit, &QPushButton::clicked, this, &UpdatePwd::submit);
}

void UpdatePwd::submit() {
    // The email and code checks and the password check run separately, so all of their messages
    // are set before the test.
    const bool filled = requireFilled(
        {{m_email, QStringLiteral("请输入邮箱")}, {m_code, QStringLiteral("请输入邮箱验证码")}});
    const bool passwords = checkPasswords(m_password, m_confirm);
    if (!filled || !passwords)
        return;
    m_submit->setEnabled(false);
    [](QPointer<UpdatePwd> self, QString password, QString email,
       QString code) -> QCoro::Task<> {
        const std::optional<Json> answer = co_await UserApi::updatePwd(password, email, code);
        if (self)
            self->m_submit->setEnabled(true);
        if (answerSucceeded(answer))
            showToastFlat(QStringLiteral("修改成功"), QStringLiteral("密码修改成功，可进行登录"),
                          QStringLiteral("success"), 3000);
        else
            showToastFlat(QStringLiteral("修改失败"), answerReason(answer), QStringLiteral("error"),
                          kErrorToastMs);
    }(QPointer<UpdatePwd>(this), m_password->text(), m_email->text().trimmed(),
                     m_code->text().trimmed());
}

UpdateEmail::UpdateEmail(QWidget *parent)
    : AccountForm(parent) {
    setObjectName(QStringLiteral("updateEmailPage"));
    m_email = addField(QStringLiteral("邮箱"));
    addCodeField(&m_code, m_email, QStringLiteral("邮箱验证码"));
    m_newEmail = addField(QStringLiteral("更换新邮箱"));
    addCodeField(&m_newCode, m_newEmail, QStringLiteral("邮箱验证码"));
    // Both code fields share the same placeholder, and with it the same object name, so the second
    // one is renamed to keep the names distinct.
    m_newCode->edit()->setObjectName(QStringLiteral("新邮箱验证码"));
    m_submit = addWideButton(QStringLiteral("绑定邮箱"), QStringLiteral("Extended"));
    addBackButton();
    connect(m_submit, &QPushButton::clicked, this, &UpdateEmail::submit);
}

void UpdateEmail::submit() {
    // Every field is required here and there is no cross-field check.
    if (!requireFilled({{m_email, QStringLiteral("请输入邮箱")},
                        {m_code, QStringLiteral("请输入邮箱验证码")},
                        {m_newEmail, QStringLiteral("请输入新邮箱")},
                        {m_newCode, QStringLiteral("请输入新邮箱验证码")}}))
        return;
    m_submit->setEnabled(false);
    [](QPointer<UpdateEmail> self, QString email, QString code, QString newEmail,
       QString newCode) -> QCoro::Task<> {
        const std::optional<Json> answer =
            co_await UserApi::updateEmail(email, code, newEmail, newCode);
        if (self)
            self->m_submit->setEnabled(true);
        if (answerSucceeded(answer))
            showToastFlat(QStringLiteral("修改成功"), QStringLiteral("邮箱修改成功，可进行登录"),
                          QStringLiteral("success"), 4000);
        else
            showToastFlat(QStringLiteral("修改失败"), answerReason(answer), QStringLiteral("error"),
                          kErrorToastMs);
    }(QPointer<UpdateEmail>(this), m_email->text().trimmed(), m_code->text().trimmed(),
                        m_newEmail->text().trimmed(), m_newCode->text().trimmed());
}

// ---------------------------------------------------------------------------------------------

LoginPage::LoginPage(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    // The order of the calls below is the order the fields and rows appear in the login column.
    Registry::instance().putNew<LoginLogic>();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    // The login form is an AccountForm without a way back: it is the page itself.
    class LoginForm : public AccountForm {
    public:
        using AccountForm::AccountForm;
        using AccountForm::addField;
        using AccountForm::addWideButton;
        // Exposes the protected column so that the page can add rows AccountForm has no helper
        // for.
        QVBoxLayout *column() const { return m_column; }
    };
    auto *form = new LoginForm(m_stack);
    m_server = form->addField(QStringLiteral("服务器地址"));
    // Starts from the stored server address, so an unchanged field is accepted without a new
    // check.
    m_server->edit()->setText(ServerSettings::baseUrl());
    m_server->edit()->setToolTip(
        QStringLiteral("云服务的地址，例如 https://cloud.example.org（仅本机可用 http）"));
    // The address is validated and stored when editing finishes, not on each keystroke.
    connect(m_server->edit(), &QLineEdit::editingFinished, this, [this] { commitServerAddress(); });
    m_name = form->addField(QStringLiteral("用户名/邮箱"));
    m_password = form->addField(QStringLiteral("密码"), true);
    m_submit = form->addWideButton(QStringLiteral("登录"), QStringLiteral("登录"));
    connect(m_submit, &QPushButton::clicked, this, &LoginPage::submit);
    // Return in the password field submits too, bypassing the button's enabled state; submit()
    // checks that state itself.
    connect(m_password->edit(), &QLineEdit::returnPressed, this, &LoginPage::submit);

    auto *hint = new QHBoxLayout;
    auto *icon = new QLabel(form);
    icon->setPixmap(iconPixmap(IconName::Info, Theme::current().hint(), 16, devicePixelRatioF()));
    hint->addWidget(icon, 0, Qt::AlignTop);
    QLabel *hintText = plainLabel(
        QStringLiteral("登录仅用于云同步与命令分享，不需要云同步时可跳过登录直接使用"), form);
    hintText->setWordWrap(true);
    hintText->setProperty("hint", true);
    hint->addWidget(hintText, 1);
    form->column()->addLayout(hint);

    auto *agreement = new QHBoxLayout;
    m_agreement = new QCheckBox(form);
    m_agreement->setObjectName(QStringLiteral("agreement"));
    m_agreement->setCursor(Qt::PointingHandCursor);
    m_agreement->setStyleSheet(
        QStringLiteral("QCheckBox::indicator{width:16px;height:16px;border-radius:4px;"
                       "border:2px solid %1;background:transparent;}"
                       "QCheckBox::indicator:checked{background:%2;border-color:%2;"
                       "image:url(:/static/img/svg/check_white.svg);}")
            .arg(Theme::current().hint().name(), Theme::current().primary.name()));
    agreement->addWidget(m_agreement);
    auto *link = new QLabel(form);
    link->setObjectName(QStringLiteral("agreementLink"));
    link->setTextFormat(Qt::RichText);
    link->setText(
        QStringLiteral("<a href=\"agreement\" style=\"color:%1\">我已阅读并接受用户协议</a>")
            .arg(Theme::current().primary.name()));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The agreement address is read at click time, so a change to the setting takes effect without
    // rebuilding the page.
    connect(link, &QLabel::linkActivated, this, [] {
        const QString address = ServerSettings::userAgreementUrl();
        if (address.isEmpty()) {
            showToastFlat(QStringLiteral("用户协议"), QStringLiteral("未设置用户协议地址"),
                          QStringLiteral("info"));
            return;
        }
        if (const Result<void> opened = openUrl(address); !opened)
            showToastFlat(QStringLiteral("用户协议"), opened.error(), QStringLiteral("error"));
    });
    agreement->addWidget(link);
    agreement->addStretch(1);
    form->column()->addLayout(agreement);

    auto *more = new QHBoxLayout;
    auto *registerButton = new QPushButton(QStringLiteral("注册"), form);
    registerButton->setObjectName(QStringLiteral("注册"));
    auto *moreButton = new QPushButton(QStringLiteral("更多"), form);
    moreButton->setObjectName(QStringLiteral("更多"));
    for (QPushButton *button : {registerButton, moreButton}) {
        button->setProperty("flat", true);
        button->setCursor(Qt::PointingHandCursor);
        more->addWidget(button);
    }
    form->column()->addLayout(more);
    // Each click builds a new form; openOnTop deletes whichever form was shown before it.
    connect(registerButton, &QPushButton::clicked, this, [this] { openOnTop(new Register); });
    connect(moreButton, &QPushButton::clicked, this, &LoginPage::openMore);
    m_stack->addWidget(form);
}

bool LoginPage::commitServerAddress() {
    const QString text = m_server->text().trimmed();
    // An unchanged address is not checked again; it only counts as set if it is non-empty.
    if (text == ServerSettings::baseUrl()) {
        m_server->setMessage(QString());
        return !text.isEmpty();
    }
    if (text.isEmpty()) {
        m_server->setMessage(QStringLiteral("请输入服务器地址"));
        return false;
    }
    // The address is validated before it is stored, so setBaseUrl is reached only with text
    // checkBaseUrl accepted. Either failure leaves its message under the field.
    const Result<QUrl> checked = ServerSettings::checkBaseUrl(text);
    if (!checked) {
        m_server->setMessage(checked.error());
        return false;
    }
    if (const Result<void> stored = ServerSettings::setBaseUrl(text); !stored) {
        m_server->setMessage(stored.error());
        return false;
    }
    m_server->setMessage(QString());
    return true;
}

void LoginPage::submit() {
    // The fields and the address are all checked before the test, so every message appears at
    // once; committing also stores a changed address before the request uses it.
    const bool filled = AccountForm::requireFilled({{m_name, QStringLiteral("请输入用户名/邮箱")},
                                                    {m_password, QStringLiteral("请输入密码")}});
    const bool server = commitServerAddress();
    // A disabled button means a login is already in flight, which keeps Return in the password
    // field from sending a second one.
    if (!filled || !server || !m_submit->isEnabled())
        return;
    // The agreement is checked only after the fields pass, so its toast never hides the field
    // messages.
    if (!m_agreement->isChecked()) {
        showToastFlat(QStringLiteral("登陆失败"), QStringLiteral("请先阅读并同意用户协议"),
                      QStringLiteral("error"));
        return;
    }
    m_submit->setEnabled(false);
    [](QPointer<LoginPage> self, QString name, QString pwd) -> QCoro::Task<> {
        const std::optional<Json> answer = co_await UserApi::login(name, pwd);
        // Only the button needs the page; the answer is still handled, and the user stored, if the
        // page has been destroyed.
        if (self)
            self->m_submit->setEnabled(true);
        if (!answerSucceeded(answer)) {
            showToastFlat(QStringLiteral("登陆失败"), answerReason(answer), QStringLiteral("error"),
                          kErrorToastMs);
            co_return;
        }
        // A missing "data" member is passed on as an empty Json, so the account parse rejects it
        // with its own message.
        const auto data = answer->find("data");
        const Result<UserModelPtr> user =
            UserModel::fromJson(data != answer->end() ? *data : Json());
        if (!user) {
            showToastFlat(QStringLiteral("登陆失败"),
                          QStringLiteral("云服务返回的账号信息无法读取：") + user.error(),
                          QStringLiteral("error"), kErrorToastMs);
            co_return;
        }
        const Result<void> stored = Registry::instance().putNew<UserServiceLogic>().addUser(*user);
        if (!stored) {
            showToastFlat(QStringLiteral("登陆失败"), stored.error(), QStringLiteral("error"),
                          kErrorToastMs);
            co_return;
        }
        // Navigation happens only after the account has been stored.
        goToPage(QStringLiteral("hosts"));
    }(QPointer<LoginPage>(this), m_name->text(), m_password->text());
}

void LoginPage::openOnTop(AccountForm *page) {
    // The address typed here is the one the page's requests go to.
    commitServerAddress();
    // Only one form is kept above the login form; the old one is hidden first, so it is not seen
    // before its deferred deletion.
    if (m_onTop) {
        m_onTop->hide();
        m_onTop->deleteLater();
    }
    m_onTop = page;
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    connect(page, &AccountForm::closeRequested, this, [this, page] {
        // Index 0 is the login form, added in the constructor.
        m_stack->setCurrentIndex(0);
        // Closed after this click: the page's own button is what asked.
        page->hide();
        // deleteLater, not delete, because the signal comes from the page's own button click,
        // which is still on the stack.
        page->deleteLater();
    });
}

void LoginPage::openMore() {
    // "更多": two entries at the bottom of the login page.
    BottomSheet *sheet =
        openBottomSheet(this, {QStringLiteral("重置密码"), QStringLiteral("更换绑定邮箱")},
                        [page = QPointer<LoginPage>(this)](const QString &entry) {
                            if (!page)
                                return;
                            // Any entry other than the password reset opens the email form.
                            if (entry == QStringLiteral("重置密码"))
                                page->openOnTop(new UpdatePwd);
                            else
                                page->openOnTop(new UpdateEmail);
                        });
    sheet->setObjectName(QStringLiteral("moreSheet"));
}

// ---------------------------------------------------------------------------------------------

UserInfo::UserInfo(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("userInfo"));
    setFixedHeight(420);
    auto &users = Registry::instance().putNew<UserServiceLogic>();
    // The user is read once, so the card shows the account as it stood when it was built.
    const UserModelPtr user = users.state().user.value();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    QLabel *title = plainLabel(QStringLiteral("用户信息"), this);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("用户名"), user ? user->name.value_or(QString()) : QString()},
        {QStringLiteral("邮箱"), user ? user->email.value_or(QString()) : QString()}};
    for (const auto &[label, value] : rows) {
        auto *row = new QHBoxLayout;
        QLabel *name = plainLabel(label, this);
        name->setProperty("hint", true);
        row->addWidget(name);
        row->addStretch(1);
        QLabel *shown = plainLabel(value, this);
        // The label text doubles as the object name of the value it shows.
        shown->setObjectName(label);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(shown);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    auto *signOut = new QPushButton(QStringLiteral("退出登录"), this);
    signOut->setObjectName(QStringLiteral("signOut"));
    signOut->setMinimumHeight(44);
    signOut->setCursor(Qt::PointingHandCursor);
    layout->addWidget(signOut);
    connect(signOut, &QPushButton::clicked, this, &UserInfo::signOut);
    // The stored account is refreshed; the card shows what was held when it opened.
    users.fetchUser();
}

void UserInfo::signOut() {
    auto &users = Registry::instance().putNew<UserServiceLogic>();
    // Without a stored user there is nothing to delete, and sign-out goes straight to the login
    // page.
    if (const UserModelPtr user = users.state().user.value()) {
        // If the stored account cannot be deleted, the card stays open on this page and done() is
        // not emitted.
        if (const Result<void> deleted = users.deleteUser(user); !deleted) {
            showToastFlat(QStringLiteral("退出失败"), deleted.error(), QStringLiteral("error"));
            return;
        }
    }
    // done() closes the dialog that openUserInfo connected before navigation moves to the login
    // page.
    Q_EMIT done();
    goToPage(QStringLiteral("login"));
}

NewDialog *openUserInfo(QWidget *anchor) {
    auto *card = new UserInfo;
    NewDialog *dialog = showNewDialog(card, 370, anchor);
    // A null result means no dialog was shown, and the caller gets nothing to hold.
    if (!dialog)
        return nullptr;
    dialog->setObjectName(QStringLiteral("userInfoDialog"));
    QObject::connect(card, &UserInfo::done, dialog, &NewDialog::close);
    return dialog;
}

} // namespace vantle
