/*
 * Supplies the dialogs and hooks that CloudSync and AutoSync call during cloud sync.
 * askNewSyncPassword shows the notice and then the two-entry password dialog, and returns both
 * entries, or two empty strings when the user backs out. askUploadToAnotherAccount turns a yes/no
 * dialog into an awaitable bool through a QPromise. boundedCloseUpload runs the upload before
 * closing but stops waiting after g_closeUploadLimit. installCloudSync hands all four to the
 * singletons; they can use them only after it has run.
 */
#include "SyncPasswordDialogs.h"

#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "http/CloudSync.h"
#include "http/HttpService.h"
#include "logic/AutoSync.h"
#include "session/SessionDialogs.h"
#include "util/Console.h"

#include <QCoreApplication>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <qcoro/qcorofuture.h>

namespace vantle {

namespace {

// The label "Password" over a hidden entry with its eye button.
QLineEdit *labelledPassword(const QString &hint, QVBoxLayout *layout, QWidget *parent) {
    // passwordRow fills field through the out-pointer. The entry is returned so the dialog can
    // read its text later.
    layout->addWidget(new QLabel(QStringLiteral("Password"), parent));
    QLineEdit *field = nullptr;
    layout->addWidget(passwordRow(hint, parent, &field));
    return field;
}

} // namespace

QString SyncNoticeDialog::text() {
    return QStringList{QStringLiteral("云同步开启之前需设置同步密码:"),
                       QStringLiteral("1.该密码仅保存在本地"),
                       QStringLiteral("2.该密码用于加密您的主机数据，您的主机数据加密后才会同步云端"),
                       QStringLiteral("3.该密码请勿忘记，是您解密主机数据的唯一依据，丢失无法找回"),
                       QStringLiteral("4.主机数据通过多种加密算法进行加密，没有同步密码任何人无法获取您的主机数据"),
                       QStringLiteral("5.如您之前使用过云同步，请输入之前的云同步密码")}
        .join(QLatin1Char('\n'));
}

SyncNoticeDialog::SyncNoticeDialog(QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("重要提示"));
    setObjectName(QStringLiteral("syncNotice"));
    styleDialog(this);
    setMinimumWidth(440);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(heading(QStringLiteral("重要提示"), this));
    auto *body = new QLabel(text(), this);
    // Plain text keeps the notice from ever being read as rich text.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    QFont f = body->font();
    f.setPixelSize(16);
    body->setFont(f);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *ok = dialogButton(QStringLiteral("我已知晓"), true, this);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

SyncPasswordDialog::SyncPasswordDialog(QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("请设置云同步密码"));
    setObjectName(QStringLiteral("syncPassword"));
    styleDialog(this);
    setMinimumWidth(400);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    layout->addWidget(heading(QStringLiteral("请设置云同步密码"), this));
    m_first = labelledPassword(QStringLiteral("请输入密码"), layout, this);
    m_second = labelledPassword(QStringLiteral("请重复密码"), layout, this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = dialogButton(QStringLiteral("取消"), false, this);
    QPushButton *ok = dialogButton(QStringLiteral("确定"), true, this);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // Cancel gives two empty entries.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_first->clear();
        m_second->clear();
        reject();
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    m_first->setFocus();
}

QCoro::Task<std::pair<QString, QString>> askNewSyncPassword() {
    {
        // The notice's question lives in its own scope, so it ends before the password dialog is
        // asked. Any answer from the notice moves on; only the absence of an answer stops here.
        auto *notice = new SyncNoticeDialog(dialogParent());
        UserQuestion question(notice);
        const std::optional<int> read = co_await question.answer();
        if (!read)
            co_return std::pair<QString, QString>();
    }
    auto *dialog = new SyncPasswordDialog(dialogParent());
    UserQuestion question(dialog);
    const std::optional<int> result = co_await question.answer();
    // A missing answer or any result other than Accepted yields two empty strings, the same as the
    // cancel handler's cleared entries.
    if (!result || *result != QDialog::Accepted)
        co_return std::pair<QString, QString>();
    co_return std::pair<QString, QString>(dialog->first()->text(), dialog->second()->text());
}

namespace {

// Whether the records last uploaded to the account previous may go to the signed-in account
// current: a click on "上传" says yes; "取消", a click outside or the dialog going, no.
QCoro::Task<bool> askUploadToAnotherAccount(QString previous, QString current) {
    // The first call to settle fixes the answer, and later calls see the finished future and
    // return. For example, clicking the upload button runs settle(true), and the queued closed
    // handler's settle(false) is then ignored.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    const QFuture<bool> answer = promise->future();
    const auto settle = [promise](bool upload) {
        if (promise->future().isFinished())
            return;
        promise->addResult(upload);
        promise->finish();
    };
    NewDialog *dialog = askQuestion(
        QStringLiteral("上传到另一个账号？"),
        QStringLiteral("本机的数据上次同步到账号“%1”，现在登录的是账号“%2”。\n"
                       "要把本机的全部数据（包括保存的密码和私钥）加密上传到“%2”吗？")
            .arg(previous, current),
        nullptr, [settle] { settle(true); }, false, QStringLiteral("上传"), nullptr,
        QStringLiteral("accountChangeQuestion"));
    // With no dialog the question cannot be asked, so the answer is no upload.
    if (!dialog)
        co_return false;
    // Queued: the confirm button closes the dialog before it says yes.
    QObject::connect(dialog, &NewDialog::closed, qApp, [settle] { settle(false); },
                     Qt::QueuedConnection);
    const bool upload = co_await answer;
    co_return upload;
}

// Starts as kCloseUploadLimit; setCloseUploadLimit changes it for the uploads that follow.
std::chrono::milliseconds g_closeUploadLimit = kCloseUploadLimit;

QCoro::Task<> uploadThenFinish(std::function<void()> finish) {
    // finish runs once autoSync's task ends, whatever it returned.
    co_await HttpService::autoSync();
    finish();
}

// The upload before closing, given at most kCloseUploadLimit: a server that accepted the
// connection and never answers must not keep the program open.
QCoro::Task<> boundedCloseUpload() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> settled = promise->future();
    // Both the upload's end and the timer call finish. Whichever comes first ends the wait, and
    // the later call does nothing.
    const std::function<void()> finish = [promise] {
        if (!promise->future().isFinished())
            promise->finish();
    };
    // This task is not awaited. If the timer wins, the task can outlive this coroutine, and its
    // own call to finish is then a no-op.
    uploadThenFinish(finish);
    // The log line appears only when the upload had not settled. The call to finish after it is
    // harmless when the upload has already finished.
    QTimer::singleShot(g_closeUploadLimit, qApp, [finish, settled] {
        if (!settled.isFinished())
            consoleLine(QStringLiteral("The upload before closing did not end in time; closing."));
        finish();
    });
    co_await settled;
}

} // namespace

void setCloseUploadLimit(std::chrono::milliseconds limit) { g_closeUploadLimit = limit; }

void installCloudSync() {
    CloudSync::instance().setPasswordDialogs(&askNewSyncPassword);
    CloudSync::instance().setAccountQuestion(&askUploadToAnotherAccount);
    // The regular upload discards autoSync's task, so nothing waits for it to complete.
    AutoSync::instance().setUpload([] { HttpService::autoSync(); });
    AutoSync::instance().setCloseUpload(&boundedCloseUpload);
}

} // namespace vantle
