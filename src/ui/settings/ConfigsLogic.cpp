/*
 * Runs the update check and fetches the settings page's community QR codes and partner links.
 * checkUpdate asks ConfigApi for the newest version and compares it with kVersionNumber and the
 * skipped version. It then verifies the signature and awaits downloadFile, which wraps
 * downloadToPrivateFolder. It hands the saved installer to showUpdateOverlay, whose buttons close
 * the overlay, store a skipped version or pass the path to the installer opener. getQRCodes and
 * getFriendsLogo fill the Reactive lists of the Registry's ConfigsState, first kLinksDelay after
 * onInit. The installer and URL openers are function-local statics shared by every instance and
 * replaced through the static setters.
 */
#include "ConfigsLogic.h"

#include "crypto/UpdateSignature.h"

#include "http/HttpService.h"
#include "common/OverlayService.h"
#include "http/ConfigApi.h"
#include "http/ServerSettings.h"
#include "http/UserApi.h"
#include "logic/ActiveStatusServiceLogic.h"
#include "util/Console.h"
#include "util/ErrorLog.h"
#include "util/Notifier.h"

#include <QDesktopServices>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Returns the one process-wide installer opener. It is a static local, so setInstallerOpener
// replaces it for every caller, and the default lambda is built on first use.
ConfigsLogic::InstallerOpener &installerOpener() {
    static ConfigsLogic::InstallerOpener opener = [](const QString &path) {
        // One argument, not waited for; the path is absolute, so never taken for an option.
        if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
            showToastFlat(QStringLiteral("安装失败"), QStringLiteral("无法打开安装包: ") + path,
                          QStringLiteral("error"));
    };
    return opener;
}

// Returns the one process-wide URL opener, replaced by setUrlOpener. The default reports a failure
// naming the URL when the desktop refuses to open it.
ConfigsLogic::UrlOpener &urlOpener() {
    static ConfigsLogic::UrlOpener opener = [](const QUrl &url) -> Result<void> {
        if (!QDesktopServices::openUrl(url))
            return fail(QStringLiteral("Could not launch ") + url.toString());
        return {};
    };
    return opener;
}

// Clears the running flag when a check ends, however it ends.
struct CheckRunning {
    // Becomes null once the ConfigsLogic is destroyed; flag points into that object, so it is
    // written only while this pointer still holds.
    QPointer<ConfigsLogic> logic;
    bool *flag;
    // Runs when checkUpdate's frame ends, on every co_return after m_checking was set, so no early
    // return can leave the flag stuck at true.
    ~CheckRunning() {
        if (logic)
            *flag = false;
    }
};

// Builds a plain-text, word-wrapped white label for the update card, so the server's note is never
// read as rich text. The opacity sets the alpha: 0.7 gives int(178.5) = 178, and 1.0 gives 255.
QLabel *cardText(const QString &text, int pointSize, double opacity, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, %1); background: transparent;")
                             .arg(int(255 * opacity)));
    return label;
}

} // namespace

// m_state points at the Registry's ConfigsState and is not owned here; m_client has this object as
// parent, so it is deleted with it.
ConfigsLogic::ConfigsLogic()
    : m_state(&Registry::instance().putNew<ConfigsState>()),
      m_client(new QNetworkAccessManager(this)) {}

void ConfigsLogic::onInit() {
    // The timer has this object as context, so it does not fire after destruction; both fetches
    // are started without waiting for each other.
    QTimer::singleShot(kLinksDelay, this, [this] {
        getQRCodes();
        getFriendsLogo();
    });
}

void ConfigsLogic::setInstallerOpener(InstallerOpener opener) {
    installerOpener() = std::move(opener);
}

void ConfigsLogic::setUrlOpener(UrlOpener opener) { urlOpener() = std::move(opener); }

QCoro::Task<UpdateCheck> ConfigsLogic::checkUpdate(bool showMessages) {
    // Tested before the first co_await, so a call made while another check is suspended returns
    // Busy and leaves that check alone.
    if (m_checking) {
        if (showMessages)
            showToastFlat(QStringLiteral("检查更新"), QStringLiteral("正在检查更新，请稍候"),
                          QStringLiteral("info"));
        co_return UpdateCheck::Busy;
    }
    m_checking = true;
    // self detects destruction of this object across each co_await; after resuming, no member is
    // touched if it is gone.
    QPointer<ConfigsLogic> self(this);
    const CheckRunning running{self, &m_checking};

    const std::optional<Json> answer = co_await ConfigApi::getNewVersion();
    // The object was destroyed while the request was pending: end as Failed, and the guard skips
    // its write too.
    if (!self)
        co_return UpdateCheck::Failed;
    if (!answer) {
        // Without a cloud service address there is nothing to ask.
        if (!ServerSettings::baseUrl().isEmpty())
            reportBackgroundError(QStringLiteral("The version request failed."));
        co_return UpdateCheck::Failed;
    }
    // An answer that answerSucceeded rejects ends as Failed with no report from here.
    if (!answerSucceeded(*answer))
        co_return UpdateCheck::Failed;
    const auto data = answer->find("data");
    if (data == answer->end() || !data->is_object()) {
        reportBackgroundError(QStringLiteral("The version answer has no data."));
        co_return UpdateCheck::Failed;
    }
    const auto versNum = data->find("versNum");
    if (versNum == data->end() || !versNum->is_number_integer()) {
        reportBackgroundError(QStringLiteral("The version answer has no whole versNum."));
        co_return UpdateCheck::Failed;
    }
    const qint64 version = versNum->get<qint64>();
    // With kVersionNumber 13, a versNum of 13 or lower ends as Latest; 14 goes on to the skip
    // check.
    if (version <= kVersionNumber) {
        if (showMessages)
            showToastFlat(QStringLiteral("检查更新成功"), QStringLiteral("当前已是最新版本"),
                          QStringLiteral("success"));
        co_return UpdateCheck::Latest;
    }
    const qint64 skipped = Registry::instance().putNew<ActiveStatusServiceLogic>().skipVersion();
    // Only an exact match is skipped: with 14 skipped, a later answer of 15 is offered again.
    if (version == skipped) {
        consoleLine(QStringLiteral("跳过版本 ") + QString::number(version) +
                    QStringLiteral(" 不进行更新"));
        co_return UpdateCheck::Skipped;
    }
    // A missing or non-string member reads as an empty string, so an absent field reaches verify
    // as empty instead of failing here.
    auto textOf = [&](const char *key) {
        const auto member = data->find(key);
        return member != data->end() && member->is_string()
                   ? QString::fromStdString(member->get<std::string>())
                   : QString();
    };
    const QString downUrl = textOf("downUrl");
    const QString sha256 = textOf("sha256");
    // The note is cut to kMaxNoteChars (10000) characters before it reaches the overlay.
    const QString note = textOf("note").left(kMaxNoteChars);
    // Only a version signed with the key in the settings is downloaded; without one the user
    // is pointed to the release page and nothing is fetched or run.
    if (!update_signature::verify(ServerSettings::updateSigningKey(), version, downUrl, sha256,
                                  textOf("signature"))) {
        consoleLine(QStringLiteral("新版本 ") + QString::number(version) +
                    QStringLiteral(" 的签名无效，不下载"));
        if (showMessages) {
            // The release page is opened only when checkWebUrl accepts it and the opener reports
            // success; the toast text then says which happened.
            const Result<QUrl> page = ServerSettings::checkWebUrl(ServerSettings::releasePageUrl(), true);
            const bool opened = page.ok() && urlOpener()(*page).ok();
            showToastFlat(QStringLiteral("检查更新失败"),
                          opened ? QStringLiteral("新版本未通过签名校验，未下载；已打开发布页，请从那里获取")
                                 : QStringLiteral("新版本未通过签名校验，未下载"),
                          QStringLiteral("warning"));
        }
        co_return UpdateCheck::Unsigned;
    }

    // The three callbacks write into these locals by reference; the frame keeps them alive because
    // the download is awaited below.
    QString failure;
    QString installer;
    std::function<void(const QString &)> onFailure = [&failure](const QString &error) {
        failure = error;
    };
    std::function<void(qint64, qint64)> onProgress = [](qint64 received, qint64 total) {
        // Logs a whole percentage: 512 of 2048 bytes gives 25%.
        consoleLine(QStringLiteral("下载进度: ") +
                    QString::number(double(received) * 100 / double(total), 'f', 0) +
                    QLatin1Char('%'));
    };
    std::function<void(const QString &)> onDone = [&installer](const QString &path) {
        installer = path;
    };
    QCoro::Task<> download = downloadFile(downUrl, onFailure, onProgress, onDone, sha256);
    co_await download;
    // Destroyed during the download: report Failed and leave the members alone.
    if (!self)
        co_return UpdateCheck::Failed;
    // An empty path means onDone never ran, so failure holds the text that was passed to
    // onFailure.
    if (installer.isEmpty()) {
        consoleLine(QStringLiteral("下载失败: ") + failure);
        if (showMessages) {
            // Only a failure of the network is worth trying again later.
            QString why;
            // downloadFailureKind classifies the error text, and each kind gets its own toast.
            switch (downloadFailureKind(failure)) {
            case DownloadFailure::Checksum:
                why = QStringLiteral("下载的新版本安装包与发布的校验值不符，已丢弃");
                break;
            case DownloadFailure::Certificate:
                why = QStringLiteral("下载地址的证书不受信任，未下载新版本");
                break;
            case DownloadFailure::TooLarge:
                why = QStringLiteral("新版本安装包超过大小上限，未下载");
                break;
            case DownloadFailure::Network:
                why = QStringLiteral("因网络原因下载新版本失败，请稍后重试");
                break;
            }
            showToastFlat(QStringLiteral("检查更新失败"), why, QStringLiteral("warning"));
        }
        co_return UpdateCheck::Failed;
    }
    consoleLine(QStringLiteral("下载成功: 文件保存在 ") + installer);
    // The overlay is shown whatever showMessages says, and the result is Offered even when no
    // window takes the overlay.
    showUpdateOverlay(installer, version, note);
    co_return UpdateCheck::Offered;
}

QCoro::Task<> ConfigsLogic::downloadFile(QString address,
                                         std::function<void(const QString &)> onFailure,
                                         std::function<void(qint64, qint64)> onProgress,
                                         std::function<void(const QString &)> onDone,
                                         QString sha256) {
    // The parameters are taken by value so they live in the coroutine frame across the co_await.
    // Only onProgress moves into the request; onFailure and onDone are called here afterwards,
    // each only if it is set.
    DownloadRequest request;
    request.address = address;
    request.sha256 = sha256;
    // The limits are copied at call time, so setDownloadLimits affects only later downloads.
    request.limits = m_limits;
    request.onProgress = std::move(onProgress);
    QNetworkAccessManager *client = m_client;
    QCoro::Task<Result<QString>> pending = downloadToPrivateFolder(client, std::move(request));
    const Result<QString> saved = co_await pending;
    if (!saved) {
        if (onFailure)
            onFailure(saved.error());
        co_return;
    }
    if (onDone)
        onDone(*saved);
}

OverlayEntry *ConfigsLogic::updateOverlay() const { return m_overlay; }

OverlayEntry *ConfigsLogic::showUpdateOverlay(const QString &installerPath, qint64 version,
                                              const QString &note) {
    // The card has no parent until OverlayService::showOverlay receives it below.
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("updateCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("QWidget#updateCard { background: #141718; "
                                       "border-radius: 10px; border: 1px solid rgba(255, 255, 255, 0.08); }"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    QLabel *title = cardText(QStringLiteral("发现新版本🎉"), 16, 1.0, card);
    title->setObjectName(QStringLiteral("updateTitle"));
    layout->addWidget(title);
    QLabel *intro = cardText(QStringLiteral("本次更新内容如下:"), 14, 0.7, card);
    layout->addWidget(intro);
    auto *scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the notes label follow the viewport's width and wrap, so only
    // vertical scrolling is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                         "{ background: transparent; }"));
    // Created without a parent because setWidget hands the label to the scroll area.
    QLabel *notes = cardText(note, 14, 0.7, nullptr);
    notes->setObjectName(QStringLiteral("updateNote"));
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(notes);
    // Stretch 1 gives the notes all spare height of the card.
    layout->addWidget(scroll, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const QString buttonStyle = QStringLiteral(
        "QPushButton { color: white; background: rgba(255, 255, 255, 0.12); border: none; "
        "border-radius: 6px; padding: 8px 0; }"
        "QPushButton:hover { background: rgba(255, 255, 255, 0.2); }");
    // Adds each button with stretch 1, so cancel, skip and install share the row's width equally
    // in that order.
    auto button = [&](const QString &text, const char *name) {
        auto *b = new QPushButton(text, card);
        b->setObjectName(QLatin1String(name));
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(buttonStyle);
        buttons->addWidget(b, 1);
        return b;
    };
    QPushButton *cancel = button(QStringLiteral("取消"), "updateCancel");
    QPushButton *skip = button(QStringLiteral("跳过"), "updateSkip");
    QPushButton *install = button(QStringLiteral("安装"), "updateInstall");
    // The appended rules come later and override the shared background for the install button
    // only.
    install->setStyleSheet(buttonStyle + QStringLiteral(
                                             "QPushButton { background: #2F80ED; }"
                                             "QPushButton:hover { background: #4A90F0; }"));
    layout->addLayout(buttons);

    // A null parent is passed; when no entry comes back, m_overlay keeps its old value.
    OverlayEntry *entry = OverlayService::showOverlay(nullptr, card);
    if (!entry) {
        consoleLine(QStringLiteral("No window to offer the new version in."));
        return nullptr;
    }
    // m_overlay is a QPointer, so updateOverlay returns null once the entry is destroyed.
    m_overlay = entry;
    // Each handler uses entry as its context and captures a guarded copy, so removeOverlay gets
    // null instead of a dangling pointer.
    QPointer<OverlayEntry> guarded(entry);
    connect(cancel, &QPushButton::clicked, entry, [guarded] {
        OverlayService::removeOverlay(guarded);
    });
    connect(skip, &QPushButton::clicked, entry, [guarded, version] {
        // The skipped version is stored first; a storage failure is toasted, but the overlay is
        // still removed.
        auto &status = Registry::instance().putNew<ActiveStatusServiceLogic>();
        if (auto stored = status.updateSkipVersion(version); !stored)
            showToastFlat(QStringLiteral("跳过失败"), stored.error(), QStringLiteral("error"));
        OverlayService::removeOverlay(guarded);
    });
    connect(install, &QPushButton::clicked, entry, [guarded, installerPath] {
        // The overlay goes first; the opener is then posted with the application as context and
        // the path captured by value, so it outlives the entry.
        OverlayService::removeOverlay(guarded);
        // After the click has returned: the opener may take a moment.
        QTimer::singleShot(0, QCoreApplication::instance(), [installerPath] {
            // Tested because setInstallerOpener may have installed an empty function.
            if (installerOpener())
                installerOpener()(installerPath);
        });
    });
    return entry;
}

QCoro::Task<> ConfigsLogic::getQRCodes() {
    // ConfigsState lives in the Registry, so a QPointer catches it being destroyed while the
    // request is pending. A null answer returns without any report, unlike checkUpdate.
    QPointer<ConfigsState> state(m_state);
    const std::optional<Json> answer = co_await UserApi::getGroupQrcode();
    if (!answer || !state)
        co_return;
    const auto data = answer->find("data");
    if (!answerSucceeded(*answer) || data == answer->end()) {
        reportBackgroundError(QStringLiteral("The QR codes were not listed."));
        co_return;
    }
    // A parse failure is reported and the old list stays as it was.
    Result<QList<QRCodeModel>> codes = qrCodesFromJson(*data);
    if (!codes) {
        reportBackgroundError(codes.error());
        co_return;
    }
    // ConfigsPage subscribes to this list and rebuilds when it is set.
    state->qrCodes.set(std::move(*codes));
}

QCoro::Task<> ConfigsLogic::getFriendsLogo() {
    // Follows the same path as getQRCodes, for the partner links.
    QPointer<ConfigsState> state(m_state);
    const std::optional<Json> answer = co_await UserApi::getFriendsLogo();
    if (!answer || !state)
        co_return;
    const auto data = answer->find("data");
    if (!answerSucceeded(*answer) || data == answer->end()) {
        reportBackgroundError(QStringLiteral("The partner links were not listed."));
        co_return;
    }
    Result<QList<Friend>> partners = friendsFromJson(*data);
    if (!partners) {
        reportBackgroundError(partners.error());
        co_return;
    }
    state->friends.set(std::move(*partners));
}

Result<void> ConfigsLogic::openPartnerUrl(const QString &address) {
    // opened starts as success: with no opener set, nothing is opened and success is returned. The
    // refused address is cut to 200 characters in the message.
    Result<void> opened;
    if (const Result<QUrl> url = ServerSettings::checkWebUrl(address); !url)
        opened = fail(QStringLiteral("Could not launch ") + address.left(200) +
                      QStringLiteral(": only http and https addresses are opened."));
    else if (urlOpener())
        opened = urlOpener()(*url);
    // A refusal from checkWebUrl and a failure from the opener both end here: each is toasted and
    // returned.
    if (!opened)
        showToastFlat(QStringLiteral("无法打开"), opened.error(), QStringLiteral("error"));
    return opened;
}

} // namespace vantle
