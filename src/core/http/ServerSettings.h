#pragma once

// The addresses of the maker's cloud service, kept as text settings of the group "杂项" in the
// box "configs". They are not among the default settings: each exists only once it is set. The
// HTTP service reads the base URL for every request, so a change applies to the next request.

#include "util/Result.h"

#include <QString>
#include <QUrl>

namespace vantle {

class ServerSettings {
public:
    static constexpr const char *kBaseUrlName = "server_base_url";
    static constexpr const char *kUserAgreementUrlName = "user_agreement_url";
    static constexpr const char *kFeedbackUrlName = "feedback_url";
    // The picture shown (blurred) for a community QR code that has no picture of its own.
    static constexpr const char *kDefaultQrCodeUrlName = "default_qrcode_url";
    // The Ed25519 public key (Base64) published versions must be signed with; unset, the
    // maker's own.
    static constexpr const char *kUpdateSigningKeyName = "update_signing_key";
    static constexpr const char *kDefaultUpdateSigningKey =
        "qBa4vf54F136xvn+OLOoPGYFwU/FWbOb+f0nk8sTvfg=";
    // Where a version that cannot be verified is to be fetched by hand.
    static constexpr const char *kReleasePageUrlName = "release_page_url";

    // Each getter yields the stored text, trimmed, or "" when the setting is not stored or the
    // settings service is not registered. Each setter stores the text, creating the setting.
    static QString baseUrl();
    static Result<void> setBaseUrl(const QString &url);
    static QString userAgreementUrl();
    static Result<void> setUserAgreementUrl(const QString &url);
    static QString feedbackUrl();
    static Result<void> setFeedbackUrl(const QString &url);
    static QString defaultQrCodeUrl();
    static Result<void> setDefaultQrCodeUrl(const QString &url);
    static QString updateSigningKey();
    static Result<void> setUpdateSigningKey(const QString &key);
    static QString releasePageUrl();
    static Result<void> setReleasePageUrl(const QString &url);

    // The base URL as requests may use it: an absolute http or https address with a host and
    // no query or fragment. Plain http is accepted only for this machine, since the token and
    // passwords travel in the requests.
    static Result<QUrl> checkBaseUrl(const QString &text);
    // An address given by the service for the desktop or a download: an absolute http or https
    // address with a host (https only when httpsOnly); anything else (file:, javascript:, a
    // custom scheme, a relative address) is refused.
    static Result<QUrl> checkWebUrl(const QString &text, bool httpsOnly = false);
    // 127.0.0.0/8, ::1 or "localhost".
    static bool isLoopbackHost(const QString &host);

private:
    static QString text(const char *name);
    static Result<void> setText(const char *name, const QString &tips, const QString &value);
};

} // namespace vantle
