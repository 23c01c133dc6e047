#pragma once

// A file of the server under local edit: where it is on both sides, how it was opened, and
// what the server's copy was when last read or written back. The workspace lists them; the
// file browser's remote edit makes and watches them.

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <optional>

namespace vantle {

class TermModel;

struct WatchFiles {
    QString remotePath;
    QString localPath;
    // 0 the default program, 1 the built-in editor.
    int openMode = 0;
    QDateTime lastModified;
    QPointer<TermModel> session;
    // The remote file's size and time when it was downloaded or last written back.
    std::optional<quint64> remoteSize;
    std::optional<quint32> remoteTime;
};

} // namespace vantle
