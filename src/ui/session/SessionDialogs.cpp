/*
 * Builds the dialogs a session asks the user with, and awaits them without blocking the event
 * loop. askKeyboardInteractivePrompt and askUnknownHostKey create a dialog on the window from
 * dialogParent, wrap it in a UserQuestion and co_await it. The question turns the dialog's
 * finished or destroyed signal, or its owner's destruction, into one settled result and queues the
 * coroutine's resume on its own context object. The dialog is still alive after the await, so its
 * text or decision is read before the question's destructor deletes it.
 */
#include "SessionDialogs.h"

#include "common/Icons.h"
#include "theme/Theme.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace vantle {

// Climbs from the active window past every dialog to the window holding it. When that climb ends
// empty, it takes the first visible top-level window that is not a dialog, and returns null when
// there is none, which leaves the new dialog without a parent.
QWidget *dialogParent() {
    // Never another dialog: one that has just been answered is deleted soon, and its children
    // with it (the next of three password prompts, say).
    QWidget *w = QApplication::activeWindow();
    // Each step goes from a dialog to the window of its parent widget; a dialog without a parent
    // ends the climb with null, which sends the search on to the top-level list below.
    while (w && qobject_cast<QDialog *>(w))
        w = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    if (w)
        return w;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && !qobject_cast<QDialog *>(w))
            return w;
    }
    return nullptr;
}

UserQuestion::UserQuestion(QDialog *dialog)
    : m_dialog(dialog)
    , m_context(std::make_unique<QObject>()) {
    start({}, false);
}

UserQuestion::UserQuestion(QDialog *dialog, QPointer<QObject> owner)
    : m_dialog(dialog)
    , m_context(std::make_unique<QObject>()) {
    start(std::move(owner), true);
}

// Deleting the context object also drops a resume still queued on it, so a coroutine destroyed
// before its answer arrives is never resumed.
UserQuestion::~UserQuestion() {
    // Connections first: closing the dialog below must not settle anything any more.
    m_context.reset();
    if (m_dialog) {
        if (m_dialog->isVisible())
            m_dialog->hide();
        m_dialog->deleteLater();
    }
}

void UserQuestion::start(QPointer<QObject> owner, bool guarded) {
    // Settling here, before any co_await, leaves no waiter: await_ready then sees m_settled and
    // the coroutine carries on at once with nothing.
    if (!m_dialog || (guarded && !owner)) {
        settle(std::nullopt);
        return;
    }
    // The question decides when the dialog goes, after its answer has been read.
    m_dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Taken before open() moves the focus into the dialog, so it is the widget that had the keys
    // when the question was asked.
    m_focus = QApplication::focusWidget();
    // Just after an earlier question the window may not be active again yet (the focus is
    // still on that dialog's hidden button): the window's own focus child, then.
    if ((!m_focus || !m_focus->isVisible()) && m_dialog->parentWidget())
        m_focus = m_dialog->parentWidget()->window()->focusWidget();
    // finished carries the code the dialog closed with; each lambda captures this, which stays
    // valid because the connections end with the context the question owns.
    QObject::connect(m_dialog, &QDialog::finished, m_context.get(),
                     [this](int result) { settle(result); });
    QObject::connect(m_dialog, &QObject::destroyed, m_context.get(),
                     [this] { settle(std::nullopt); });
    // settle runs before reject, so the finished signal that reject emits finds the question
    // settled and the result stays nothing instead of Rejected.
    if (owner)
        QObject::connect(owner, &QObject::destroyed, m_context.get(), [this] {
            settle(std::nullopt);
            if (m_dialog)
                m_dialog->reject();
        });
    m_dialog->open();
}

// Only the first call counts: a dialog that is rejected and then destroyed settles once, with the
// rejected code. Without a waiter yet, the result is only stored for await_resume.
void UserQuestion::settle(std::optional<int> result) {
    if (m_settled)
        return;
    m_settled = true;
    m_result = result;
    if (!m_waiter)
        return;
    // Resumed from the loop, after the dialog's own handler has returned; dropped with the
    // question if its coroutine is destroyed first.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, waiter = m_waiter] {
            // A popup the dialog left open (a name field's completion list) would keep the keys.
            for (int i = 0; i < 8 && QApplication::activePopupWidget(); ++i)
                QApplication::activePopupWidget()->close();
            // The popup loop stops after eight closes even if closing does not remove one; the
            // focus goes back only when no modal dialog is up, so a next prompt already on screen
            // keeps it.
            if (m_focus && m_focus->isVisible() && !QApplication::activeModalWidget()) {
                m_focus->activateWindow();
                m_focus->setFocus(Qt::OtherFocusReason);
            }
            // Resuming is the last step: the awaiting coroutine may run to its end and destroy the
            // question, so nothing after it uses this.
            waiter.resume();
        },
        Qt::QueuedConnection);
}

// The primary button is the dialog's default, so Enter presses it, and turns 10% brighter on
// hover; the outline colour uses HexArgb because name() alone would drop its alpha.
QPushButton *dialogButton(const QString &text, bool primary, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setMinimumSize(88, 34);
    b->setCursor(Qt::PointingHandCursor);
    if (primary)
        b->setDefault(true);
    const Theme &t = Theme::current();
    b->setStyleSheet(
        primary ? QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:6px;"
                                 "padding:0 16px;}QPushButton:hover{background:%3;}")
                      .arg(t.primary.name(), t.onPrimary.name(),
                           adjustColorBrightness(t.primary, 1.1).name())
                : QStringLiteral("QPushButton{background:transparent;color:%1;border:1px solid "
                                 "%2;border-radius:6px;padding:0 16px;}")
                      .arg(t.text.name(), t.withAlpha(t.text, 0.3).name(QColor::HexArgb)));
    return b;
}

// fieldOut is written unconditionally and must not be null; eyeOut may be. The field takes the
// row's spare width (stretch 1) and the eye keeps its own size.
QWidget *passwordRow(const QString &placeholder, QWidget *parent, QLineEdit **fieldOut,
                     QToolButton **eyeOut) {
    const Theme &t = Theme::current();
    auto *row = new QWidget(parent);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);
    auto *field = new QLineEdit(row);
    field->setPlaceholderText(placeholder);
    field->setEchoMode(QLineEdit::Password);
    field->setMinimumHeight(34);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;"
                                        "border-radius:6px;padding:0 8px;}")
                             .arg(t.background.name(), t.text.name(),
                                  t.withAlpha(t.text, 0.25).name(QColor::HexArgb)));
    auto *eye = new QToolButton(row);
    eye->setObjectName(QStringLiteral("eyeButton"));
    eye->setAutoRaise(true);
    eye->setCursor(Qt::PointingHandCursor);
    eye->setIconSize(QSize(20, 20));
    // An open eye while the text is hidden (click to show), a crossed eye while it is shown.
    const auto updateEye = [field, eye] {
        const bool hidden = field->echoMode() == QLineEdit::Password;
        eye->setIcon(themedIcon(hidden ? IconName::Eye : IconName::EyeOff, Theme::current().text));
    };
    // The field is the connection's context, so the toggle ends with it; the icon is redrawn after
    // each flip to match the new mode.
    QObject::connect(eye, &QToolButton::clicked, field, [field, updateEye] {
        field->setEchoMode(field->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                     : QLineEdit::Password);
        updateEye();
    });
    updateEye();
    rowLayout->addWidget(field, 1);
    rowLayout->addWidget(eye);
    *fieldOut = field;
    if (eyeOut)
        *eyeOut = eye;
    return row;
}

void styleDialog(QDialog *d) {
    const Theme &t = Theme::current();
    d->setStyleSheet(QStringLiteral("QDialog{background:%1;}QLabel{color:%2;}")
                         .arg(t.surface.name(), t.text.name()));
    d->setWindowModality(Qt::WindowModal);
    d->setModal(true);
}

const QString PromptDialog::kRefusalText = QStringLiteral("密码错误，请重试");

PromptDialog::PromptDialog(const QString &prompt, QWidget *parent, bool refused)
    : QDialog(parent) {
    setWindowTitle(prompt);
    styleDialog(this);
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    // The prompt is the server's text: never read as rich text.
    auto *title = new QLabel(prompt, this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("promptTitle"));
    QFont f = title->font();
    f.setPixelSize(16);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    auto *label = new QLabel(prompt, this);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("promptLabel"));
    layout->addWidget(label);
    // Without it the same question comes back after a wrong password as if nothing happened.
    if (refused) {
        auto *refusal = new QLabel(kRefusalText, this);
        refusal->setTextFormat(Qt::PlainText);
        refusal->setObjectName(QStringLiteral("promptRefusal"));
        refusal->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::current().error.name()));
        layout->addWidget(refusal);
    }

    layout->addWidget(passwordRow(prompt, this, &m_field, &m_eye));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = dialogButton(QStringLiteral("取消"), false, this);
    QPushButton *ok = dialogButton(QStringLiteral("确定"), true, this);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    m_field->setFocus();
}

// Any result but Accepted, including a dialog that was never closed, gives an empty string.
QString PromptDialog::answer() const {
    return result() == QDialog::Accepted ? m_field->text() : QString();
}

// Every button stores its decision before closing; Escape or the window's close button reject
// without storing one, which leaves the default Refuse.
HostKeyDialog::HostKeyDialog(const ssh::UnknownHostKey &key, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("主机密钥验证"));
    styleDialog(this);
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("主机密钥验证"), this);
    QFont f = title->font();
    f.setPixelSize(16);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    const QString host = key.port == 22 ? key.host
                                        : QStringLiteral("[%1]:%2").arg(key.host).arg(key.port);
    auto *text = new QLabel(
        QStringLiteral("无法确认主机 %1 的身份。\n\n密钥类型：%2\nSHA256 指纹：\n%3\n\n"
                       "请确认指纹与服务器一致后再继续连接。")
            .arg(host, key.keyType, key.fingerprint),
        this);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("hostKeyText"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    layout->addWidget(text);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *refuse = dialogButton(QStringLiteral("拒绝"), false, this);
    QPushButton *once = dialogButton(QStringLiteral("仅本次接受"), false, this);
    QPushButton *remember = dialogButton(QStringLiteral("接受并保存"), true, this);
    buttons->addWidget(refuse);
    buttons->addWidget(once);
    buttons->addWidget(remember);
    layout->addLayout(buttons);
    connect(refuse, &QPushButton::clicked, this, [this] {
        m_decision = ssh::HostKeyDecision::Refuse;
        reject();
    });
    connect(once, &QPushButton::clicked, this, [this] {
        m_decision = ssh::HostKeyDecision::AcceptOnce;
        accept();
    });
    connect(remember, &QPushButton::clicked, this, [this] {
        m_decision = ssh::HostKeyDecision::AcceptAndRemember;
        accept();
    });
    refuse->setFocus();
}

// An owner already gone returns nothing before any dialog exists. Only an Accepted code reads the
// dialog; a nothing result, which covers a dialog deleted from outside, returns before the raw
// pointer is used. The question, and with it the dialog, lives until the coroutine returns.
QCoro::Task<std::optional<QString>>
askKeyboardInteractivePrompt(QString prompt, QPointer<QObject> owner, bool refused) {
    if (!owner)
        co_return std::nullopt;
    auto *dialog = new PromptDialog(prompt, dialogParent(), refused);
    UserQuestion question(dialog, owner);
    const std::optional<int> result = co_await question.answer();
    if (!result || *result != QDialog::Accepted)
        co_return std::nullopt;
    co_return std::optional<QString>(dialog->answer());
}

// No owner, no result, or a dialog closed without a button all give Refuse; any code reads the
// stored decision, which stays Refuse unless an accept button set it.
QCoro::Task<ssh::HostKeyDecision> askUnknownHostKey(ssh::UnknownHostKey key,
                                                    QPointer<QObject> owner) {
    if (!owner)
        co_return ssh::HostKeyDecision::Refuse;
    auto *dialog = new HostKeyDialog(key, dialogParent());
    UserQuestion question(dialog, owner);
    const std::optional<int> result = co_await question.answer();
    co_return result ? dialog->decision() : ssh::HostKeyDecision::Refuse;
}

} // namespace vantle
