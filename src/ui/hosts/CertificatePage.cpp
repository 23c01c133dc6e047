/*
 * Lists the certificates held by the certificate service as rows with edit and delete buttons, and
 * opens the add and edit dialogs. The page never edits its rows directly: every add, update or
 * delete goes to the service, and the page's subscription to the certificate list, and to the
 * theme, rebuilds all rows afterwards. The dialog's confirm handler decodes the pasted key with
 * the pass phrase before anything is stored, shows problems under the key or password field and
 * keeps the dialog open.
 */
#include "CertificatePage.h"

#include "EditorParts.h"
#include "common/NewDialog.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "SshKey.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Height of the key editor, in text lines.
constexpr int kKeyLines = 8;

CertificateServiceLogic &certificateService() {
    return Registry::instance().putNew<CertificateServiceLogic>();
}

// A service failure becomes an error toast; success is silent.
void reportFailure(const Result<void> &result) {
    if (!result)
        showToastFlat(QStringLiteral("保存失败"), result.error(), QStringLiteral("error"));
}

// An empty password field means no pass phrase rather than an empty one, both for decoding and for
// what is stored.
std::optional<QString> passPhrase(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

CertificatePage::CertificatePage(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("certificatePage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 12, 4);
    layout->setSpacing(12);
    auto *head = new QHBoxLayout;
    head->addWidget(editorHeading(QStringLiteral("证书管理"), this));
    head->addStretch(1);
    QToolButton *add = editorIconButton(EditorIcon::Add, QStringLiteral("添加证书"), this);
    add->setObjectName(QStringLiteral("addCertificate"));
    head->addWidget(add);
    layout->addLayout(head);
    connect(add, &QToolButton::clicked, this, [this] { openAddDialog(); });

    auto *list = new QWidget;
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    layout->addWidget(editorScroll(list, this), 1);

    // The rebuild is queued instead of run inside the notification, so a delete started from a
    // row's own button does not tear down that row while its click is still being handled; each
    // notification queues its own rebuild.
    auto later = [this] { QTimer::singleShot(0, this, &CertificatePage::rebuild); };
    certificateService().state().certificates.subscribe(this, later);
    mainThemeModel().subscribe(this, later);
    // The first build runs at once so the page is filled before any notification arrives.
    rebuild();
}

void CertificatePage::rebuild() {
    // Every item goes, including the trailing stretch from the previous rebuild; widgets are
    // hidden now and deleted once the event loop regains control.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    QWidget *list = m_rows->parentWidget();
    for (const CertificateModelPtr &certificate :
         certificateService().state().certificates.value()) {
        QWidget *row = certificateRow(certificate);
        row->setParent(list);
        m_rows->addWidget(row);
    }
    // The stretch keeps the rows packed at the top of the scroll area.
    m_rows->addStretch(1);
}

QWidget *CertificatePage::certificateRow(const CertificateModelPtr &certificate) {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("certificateRow"));
    row->setProperty("certificateId", certificate->id);
    // WA_StyledBackground lets the style sheet paint a background on this plain QWidget; the
    // colour is read only here, which is why a theme change rebuilds the rows.
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(
        QStringLiteral("QWidget#certificateRow { background: %1; border-radius: 10px; }")
            .arg(editorRowColor().name()));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 8, 8, 8);
    layout->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(certificate->name, row);
    name->setObjectName(QStringLiteral("certificateName"));
    name->setTextFormat(Qt::PlainText);
    QFont font = name->font();
    font.setBold(true);
    name->setFont(font);
    // length is the character count recorded when the certificate was added.
    auto *length = new QLabel(QStringLiteral("证书长度: %1").arg(certificate->length), row);
    length->setObjectName(QStringLiteral("certificateLength"));
    length->setProperty("hint", true);
    texts->addWidget(name);
    texts->addWidget(length);
    layout->addLayout(texts, 1);
    QToolButton *edit = editorIconButton(EditorIcon::Edit, QStringLiteral("编辑"), row);
    edit->setObjectName(QStringLiteral("editCertificate"));
    QToolButton *remove = editorIconButton(EditorIcon::Delete, QStringLiteral("删除"), row);
    remove->setObjectName(QStringLiteral("deleteCertificate"));
    layout->addWidget(edit);
    layout->addWidget(remove);
    // The id is copied so the handlers do not hold on to the certificate record itself.
    const QString id = certificate->id;
    connect(edit, &QToolButton::clicked, this, [this, id] { openEditDialog(id); });
    connect(remove, &QToolButton::clicked, this, [this, id] { deleteCertificate(id); });
    return row;
}

void CertificatePage::deleteCertificate(const QString &certificateId) {
    qsizetype users = 0;
    // Each host using this certificate adds one, because the bool converts to 0 or 1.
    for (const HostModelPtr &host : Registry::instance().putNew<HostServiceLogic>().state().hosts.value())
        users += host->certificateId == certificateId;
    // An unused certificate is deleted without asking.
    if (users == 0) {
        reportFailure(certificateService().deleteCertificate(certificateId));
        return;
    }
    confirmDeleteInUse(QStringLiteral("删除证书"),
                       QStringLiteral("有 %1 台主机使用此证书，删除后这些主机连接时将不再提供此私钥。"
                                      "确定删除吗？")
                           .arg(users),
                       this,
                       [certificateId] {
                           reportFailure(certificateService().deleteCertificate(certificateId));
                       });
}

NewDialog *CertificatePage::openAddDialog() {
    return openDialog(nullptr);
}

NewDialog *CertificatePage::openEditDialog(const QString &certificateId) {
    CertificateModelPtr certificate = certificateService().getCertificateById(certificateId);
    // An id the service does not know opens nothing and yields null.
    return certificate ? openDialog(certificate) : nullptr;
}

NewDialog *CertificatePage::openDialog(const CertificateModelPtr &certificate) {
    const bool editing = certificate != nullptr;
    auto *content = new QWidget;
    content->setObjectName(editing ? QStringLiteral("editCertificateDialog")
                                   : QStringLiteral("addCertificateDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(14);
    layout->addWidget(
        editorHeading(editing ? QStringLiteral("编辑证书") : QStringLiteral("添加证书"), content));
    auto *name = new QLineEdit;
    name->setObjectName(QStringLiteral("certificateNameEdit"));
    name->setPlaceholderText(QStringLiteral("证书名称"));
    layout->addWidget(captioned(QStringLiteral("证书名称"), name, content));
    auto *key = new QPlainTextEdit;
    key->setObjectName(QStringLiteral("certificateKeyEdit"));
    key->setPlaceholderText(QStringLiteral("私钥内容"));
    key->setTabChangesFocus(true);
    key->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    key->setFont(mono);
    // Eight lines plus a fixed 22 pixels, with wrapping off, so long key lines scroll sideways
    // instead of breaking.
    key->setFixedHeight(key->fontMetrics().lineSpacing() * kKeyLines + 22);
    layout->addWidget(captioned(QStringLiteral("私钥内容"), key, content));
    QLabel *keyError = fieldError(QStringLiteral("certificateKeyError"), content);
    layout->addWidget(keyError);
    // Any edit hides a shown error, so an old message never stays under changed text.
    connect(key, &QPlainTextEdit::textChanged, keyError, &QLabel::hide);
    auto *password = new QLineEdit;
    password->setObjectName(QStringLiteral("certificatePasswordEdit"));
    password->setEchoMode(QLineEdit::Password);
    const QString passwordCaption =
        editing ? QStringLiteral("私钥密码") : QStringLiteral("私钥密码(可选)");
    password->setPlaceholderText(passwordCaption);
    layout->addWidget(captioned(passwordCaption, password, content));
    QLabel *passwordError = fieldError(QStringLiteral("certificatePasswordError"), content);
    layout->addWidget(passwordError);
    connect(password, &QLineEdit::textChanged, passwordError, &QLabel::hide);
    if (editing) {
        name->setText(certificate->name);
        key->setPlainText(certificate->privateKey);
        password->setText(certificate->privateKeyPassword.value_or(QString()));
    }

    auto *cancel = new QPushButton(QStringLiteral("取消"), content);
    cancel->setObjectName(QStringLiteral("certificateCancel"));
    auto *confirm =
        new QPushButton(editing ? QStringLiteral("保存") : QStringLiteral("添加"), content);
    confirm->setObjectName(QStringLiteral("certificateConfirm"));
    layout->addLayout(dialogButtons(cancel, confirm));

    // The dialog is at least 420 pixels wide and otherwise half the window; a 1200 px window gives
    // 600.
    NewDialog *dialog = openEditorDialog(content, qMax(420, window()->width() / 2), this, cancel);
    if (!dialog)
        return nullptr;
    // An empty id tells the confirm handler to add a new record instead of updating one.
    const QString id = editing ? certificate->id : QString();
    connect(confirm, &QPushButton::clicked, dialog,
            [dialog, name, key, password, keyError, passwordError, id] {
        // Whitespace-only text counts as empty, but the key that is stored is the text exactly as
        // pasted, untrimmed.
        const QString keyText = key->toPlainText();
        // Only a key that reads with the given pass phrase is stored; a bad one would otherwise
        // show up only when a connection fails.
        if (keyText.trimmed().isEmpty()) {
            showFieldError(keyError, QStringLiteral("请输入私钥内容"));
            return;
        }
        const std::optional<QString> phrase = passPhrase(password->text());
        // A decode error that mentions "pass phrase" is shown under the password field, as wrong
        // when one was typed and as missing when the field is empty; any other error is shown
        // under the key. Each error returns early, so the dialog stays open.
        if (auto decoded = ssh::decodePrivateKey(keyText, phrase); !decoded) {
            const bool aboutPhrase = decoded.error().contains(QLatin1String("pass phrase"));
            if (aboutPhrase)
                showFieldError(passwordError, phrase ? QStringLiteral("私钥密码错误")
                                                     : QStringLiteral("此私钥需要密码"));
            else
                showFieldError(keyError, QStringLiteral("无法读取私钥：请粘贴 OpenSSH 或 PEM 格式的"
                                                        " RSA、ECDSA 或 ed25519 私钥"));
            return;
        }
        if (id.isEmpty()) {
            auto added = std::make_shared<CertificateModel>();
            added->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            added->name = name->text();
            added->privateKey = keyText;
            // QString::size counts UTF-16 code units, so a 400-character paste records 400.
            added->length = keyText.size();
            added->privateKeyPassword = passPhrase(password->text());
            reportFailure(certificateService().addCertificate(added));
        } else if (CertificateModelPtr stored = certificateService().getCertificateById(id)) {
            // A new record of the same id; the length stays as it was counted when added.
            auto changed = std::make_shared<CertificateModel>();
            // The stored record is read again here, so length and version come from its current
            // state rather than from when the dialog opened; if it was deleted in the meantime,
            // nothing is saved.
            changed->id = id;
            changed->name = name->text();
            changed->privateKey = keyText;
            changed->privateKeyPassword = passPhrase(password->text());
            changed->length = stored->length;
            changed->version = stored->version + 1;
            reportFailure(certificateService().updateCertificate(changed));
        }
        // The dialog closes after any store attempt, including a failed one, which is reported
        // only by its toast.
        dialog->close();
    });
    return dialog;
}

} // namespace vantle
