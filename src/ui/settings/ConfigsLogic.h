#pragma once

// The update check and the settings page's community QR codes and partner links.

#include "http/FileDownload.h"
#include "model/CommunityModels.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vantle {

class OverlayEntry;

class ConfigsState : public QObject {
    Q_OBJECT
public:
    Reactive<QList<QRCodeModel>> qrCodes;
    Reactive<QList<Friend>> friends;
};

// How one update check ended.
enum class UpdateCheck {
    Failed,  // the version request or the download failed
    Latest,  // no newer version
    Skipped, // the newer version is the one the user skipped
    Offered, // the installer was downloaded, verified and offered
    Busy,    // another check was running; this one did nothing
    Unsigned, // the newer version's signature did not verify: nothing was downloaded
};

class ConfigsLogic : public Controller {
    Q_OBJECT
public:
    static constexpr qint64 kVersionNumber = 13;
    static constexpr std::chrono::milliseconds kLinksDelay{3000};
    static constexpr qsizetype kMaxNoteChars = 10000;

    // Hands a verified installer to the desktop; the default runs "xdg-open PATH" without
    // waiting for it.
    using InstallerOpener = std::function<void(const QString &path)>;
    // Opens an address in the desktop's browser; the default asks the desktop.
    using UrlOpener = std::function<Result<void>(const QUrl &url)>;

    ConfigsLogic();
    // Fetches the QR codes and the partner links kLinksDelay after registration.
    void onInit() override;
    ConfigsState &state() const { return *m_state; }

    // Asks the cloud service for the newest version; downloads, verifies and offers a newer
    // one that the user has not skipped. One check runs at a time: a check started while
    // another runs ends at once as Busy. With showMessages, the outcome is told in toasts.
    QCoro::Task<UpdateCheck> checkUpdate(bool showMessages);
    bool isChecking() const { return m_checking; }

    // Downloads an https address into a private folder (see downloadToPrivateFolder); exactly
    // one of onFailure and onDone is called. sha256, when given, must match.
    QCoro::Task<> downloadFile(QString address, std::function<void(const QString &)> onFailure,
                               std::function<void(qint64, qint64)> onProgress,
                               std::function<void(const QString &)> onDone, QString sha256 = {});
    void setDownloadLimits(DownloadLimits limits) { m_limits = limits; }
    const DownloadLimits &downloadLimits() const { return m_limits; }

    // Replace the lists from the cloud service; a failure leaves them as they were.
    QCoro::Task<> getQRCodes();
    QCoro::Task<> getFriendsLogo();

    // Opens a partner's address: only http and https are opened; anything else, or an address
    // no program can open, is refused with an error toast (and the reason returned).
    Result<void> openPartnerUrl(const QString &address);

    // The update overlay shown last and not yet removed.
    OverlayEntry *updateOverlay() const;
    // Shows the update overlay for a verified installer.
    OverlayEntry *showUpdateOverlay(const QString &installerPath, qint64 version,
                                    const QString &note);

    static void setInstallerOpener(InstallerOpener opener);
    static void setUrlOpener(UrlOpener opener);

private:
    ConfigsState *m_state;
    QNetworkAccessManager *m_client;
    DownloadLimits m_limits;
    bool m_checking = false;
    QPointer<OverlayEntry> m_overlay;
};

} // namespace vantle
