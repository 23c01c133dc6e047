/*
 * Stores the cloud service address, the related page addresses and the update signing key as text
 * config items kept by ConfigServiceLogic, and checks addresses before they are used. The getters
 * return the trimmed text of a stored item, or empty text when the service, the item or a text
 * value is missing. The setters first create a missing item, with its label in the misc group, and
 * then update it. checkBaseUrl is stricter than checkWebUrl: it rejects a query or a fragment, and
 * it allows plain http only to a loopback host.
 */
#include "ServerSettings.h"

#include "logic/ConfigServiceLogic.h"

#include <QHostAddress>

namespace vantle {

QString ServerSettings::baseUrl() {
    return text(kBaseUrlName);
}

Result<void> ServerSettings::setBaseUrl(const QString &url) {
    return setText(kBaseUrlName, QStringLiteral("云服务地址"), url);
}

QString ServerSettings::userAgreementUrl() {
    return text(kUserAgreementUrlName);
}

Result<void> ServerSettings::setUserAgreementUrl(const QString &url) {
    return setText(kUserAgreementUrlName, QStringLiteral("用户协议地址"), url);
}

QString ServerSettings::feedbackUrl() {
    return text(kFeedbackUrlName);
}

Result<void> ServerSettings::setFeedbackUrl(const QString &url) {
    return setText(kFeedbackUrlName, QStringLiteral("意见反馈地址"), url);
}

QString ServerSettings::defaultQrCodeUrl() {
    return text(kDefaultQrCodeUrlName);
}

Result<void> ServerSettings::setDefaultQrCodeUrl(const QString &url) {
    return setText(kDefaultQrCodeUrlName, QStringLiteral("默认群二维码图片地址"), url);
}

QString ServerSettings::updateSigningKey() {
    const QString stored = text(kUpdateSigningKeyName);
    // An empty or missing stored key falls back to the built-in default, so setting "" brings the
    // default back.
    return stored.isEmpty() ? QString::fromLatin1(kDefaultUpdateSigningKey) : stored;
}

Result<void> ServerSettings::setUpdateSigningKey(const QString &key) {
    return setText(kUpdateSigningKeyName, QStringLiteral("新版本签名公钥"), key);
}

QString ServerSettings::releasePageUrl() {
    return text(kReleasePageUrlName);
}

Result<void> ServerSettings::setReleasePageUrl(const QString &url) {
    return setText(kReleasePageUrlName, QStringLiteral("发布页地址"), url);
}

// Without httpsOnly, http is accepted as well. The scheme is compared in lower case, and the error
// message quotes at most 200 characters of the input.
Result<QUrl> ServerSettings::checkWebUrl(const QString &text, bool httpsOnly) {
    const QString trimmed = text.trimmed();
    // StrictMode makes invalid characters fail isValid instead of being corrected.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("https") ||
                     (!httpsOnly && scheme == QLatin1String("http"));
    if (trimmed.isEmpty() || !url.isValid() || !web || url.host().isEmpty())
        return fail(QStringLiteral("%1 is not an %2 address with a host.")
                        .arg(QLatin1Char('"') + trimmed.left(200) + QLatin1Char('"'),
                             httpsOnly ? QStringLiteral("https") : QStringLiteral("http or https")));
    return url;
}

Result<QUrl> ServerSettings::checkBaseUrl(const QString &text) {
    const QString trimmed = text.trimmed();
    // Kept as a message of its own, so that an unset address reads differently from a malformed
    // one.
    if (trimmed.isEmpty())
        return fail(QStringLiteral("No cloud service address is set."));
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!url.isValid() || !web || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral(
            "The cloud service address is not an http or https address with a host."));
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        return fail(QStringLiteral("The cloud service address %1 needs https: plain http is "
                                   "allowed only to this machine (127.0.0.0/8, ::1, localhost).")
                        .arg(url.toString(QUrl::RemoveUserInfo)));
    return url;
}

bool ServerSettings::isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QString ServerSettings::text(const char *name) {
    auto *configs = Registry::instance().tryFind<ConfigServiceLogic>();
    if (!configs)
        return {};
    const ConfigItemPtr item = configs->loadConfig(QLatin1String(name));
    if (!item || item->value.kind() != BoxValue::Kind::Text)
        return {};
    // Trimmed on reading as well as on writing.
    return item->value.toText().trimmed();
}

Result<void> ServerSettings::setText(const char *name, const QString &tips, const QString &value) {
    auto *configs = Registry::instance().tryFind<ConfigServiceLogic>();
    if (!configs)
        return fail(QStringLiteral("The settings service is not registered."));
    const QString key = QLatin1String(name);
    // A missing item is first saved with an empty value, so updateConfig has an item to change. A
    // failed save returns its error unchanged.
    if (!configs->loadConfig(key)) {
        auto item = std::make_shared<ConfigItem>();
        item->name = key;
        item->tips = tips;
        item->type = QStringLiteral("text");
        item->value = QString();
        item->group = QStringLiteral("杂项");
        if (auto saved = configs->saveConfig(item); !saved)
            return saved;
    }
    // Saves in place and refreshes the settings list, so a settings page sees the new value.
    return configs->updateConfig(key, BoxValue(value.trimmed()));
}

} // namespace vantle
