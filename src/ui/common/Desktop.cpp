/*
 * Turns an address into a URL with QUrl::fromUserInput and hands it to the desktop, failing with a
 * message that names the address.
 */
#include "Desktop.h"

#include <QDesktopServices>
#include <QUrl>

namespace vantle {

Result<void> openUrl(const QString &address) {
    const QUrl url = QUrl::fromUserInput(address);
    if (!url.isValid() || !QDesktopServices::openUrl(url))
        return fail(QStringLiteral("无法打开 URL: ") + address);
    return {};
}

} // namespace vantle
