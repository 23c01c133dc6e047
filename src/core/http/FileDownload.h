#pragma once

// Downloads one file from an https address into a private folder of its own: a new folder in
// the system's temporary folder, readable by the user only, under a name made safe from the
// address's last path segment. The size and the silent time are bounded, and an expected
// SHA-256 is checked before the file is handed over; on any failure nothing is left behind.

#include "util/Result.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vantle {

struct DownloadLimits {
    qint64 maxBytes = qint64(1) << 30; // 1 GiB
    std::chrono::milliseconds connectTimeout{5000};
    // Longest time without a byte once the request is under way.
    std::chrono::milliseconds quietTimeout{30000};
};

struct DownloadRequest {
    QString address;
    // Lower- or upper-case hexadecimal SHA-256 the file must have; empty: not checked.
    QString sha256;
    DownloadLimits limits;
    std::function<void(qint64 received, qint64 total)> onProgress;
};

// The saved file's full path, or why there is none.
QCoro::Task<Result<QString>> downloadToPrivateFolder(QNetworkAccessManager *client,
                                                     DownloadRequest request);

// What kind of failure a download's error text tells, for the words shown to the user.
enum class DownloadFailure { Network, Checksum, Certificate, TooLarge };
DownloadFailure downloadFailureKind(const QString &error);

// The file name for an address: its last path segment, decoded, cut after any separator the
// decoding revealed, reduced to letters, digits, ".", "_", "-" and "+", without leading dots
// or dashes, at most 100 characters; "download" when nothing is left.
QString safeDownloadName(const QUrl &url);

// The folders this process downloaded into; each is made with mode 0700.
inline constexpr const char *kDownloadFolderPattern = "vantle-download-XXXXXX";

} // namespace vantle
