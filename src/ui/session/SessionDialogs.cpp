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
#include <qcoro/qcorosignal.h>

namespace vantle {

namespace {

QWidget *dialogParent() {
    if (QWidget *w = QApplication::activeWindow())
        return w;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->isWindow() && !qobject_cast<QDialog *>(w))
            return w;
    }
    return nullptr;
}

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

void styleDialog(QDialog *d) {
    const Theme &t = Theme::current();
    d->setStyleSheet(QStringLiteral("QDialog{background:%1;}QLabel{color:%2;}")
                         .arg(t.surface.name(), t.text.name()));
    d->setWindowModality(Qt::WindowModal);
    d->setModal(true);
}

} // namespace

PromptDialog::PromptDialog(const QString &prompt, QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(prompt);
    styleDialog(this);
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    auto *title = new QLabel(prompt, this);
    title->setObjectName(QStringLiteral("promptTitle"));
    QFont f = title->font();
    f.setPixelSize(16);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    auto *label = new QLabel(prompt, this);
    label->setObjectName(QStringLiteral("promptLabel"));
    layout->addWidget(label);

    const Theme &t = Theme::current();
    auto *row = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(4);
    m_field = new QLineEdit(row);
    m_field->setPlaceholderText(prompt);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setMinimumHeight(34);
    m_field->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;"
                                          "border-radius:6px;padding:0 8px;}")
                               .arg(t.background.name(), t.text.name(),
                                    t.withAlpha(t.text, 0.25).name(QColor::HexArgb)));
    m_eye = new QToolButton(row);
    m_eye->setObjectName(QStringLiteral("eyeButton"));
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    m_eye->setIconSize(QSize(20, 20));
    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_field->setEchoMode(m_field->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                         : QLineEdit::Password);
        updateEye();
    });
    updateEye();
    rowLayout->addWidget(m_field, 1);
    rowLayout->addWidget(m_eye);
    layout->addWidget(row);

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

void PromptDialog::updateEye() {
    // An open eye while the text is hidden (click to show), a crossed eye while it is shown.
    const bool hidden = m_field->echoMode() == QLineEdit::Password;
    m_eye->setIcon(themedIcon(hidden ? IconName::Eye : IconName::EyeOff, Theme::current().text));
}

QString PromptDialog::answer() const {
    return result() == QDialog::Accepted ? m_field->text() : QString();
}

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

QCoro::Task<QString> askKeyboardInteractivePrompt(const QString &prompt) {
    QPointer<PromptDialog> dialog = new PromptDialog(prompt, dialogParent());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    co_return dialog ? dialog->answer() : QString();
}

QCoro::Task<ssh::HostKeyDecision> askUnknownHostKey(const ssh::UnknownHostKey &key) {
    QPointer<HostKeyDialog> dialog = new HostKeyDialog(key, dialogParent());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    co_return dialog ? dialog->decision() : ssh::HostKeyDecision::Refuse;
}

} // namespace vantle
