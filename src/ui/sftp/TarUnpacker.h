#pragma once

// Unpacks a gzip-compressed tar stream into a local folder while it arrives, on a thread of its
// own: bytes are fed from the interface thread and the archive never sits whole in memory.
// The stream is what "tar -C parent -- name" sends, so only entries below its first folder
// (`topName`) are taken; that folder is written under the name `localTop`. Nothing else in the
// local folder is ever touched: an entry outside the first folder, with "..", or with an
// absolute path is skipped; a symbolic link is never made, followed or replaced; a file is only
// made where nothing was, or replaces a file this run made itself; a hard link copies only a
// file this run wrote. Only folders and regular files are made. The last part of every name is
// made safe for a desktop file system.

#include "util/Result.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/types.h>
#include <thread>

struct archive;

namespace vantle {

// The file browser's sanitizeWindowsFileName: the same rule, with a diagnostic line naming the
// folder part and the last segment.
QString sanitizeFileName(const QString &path);

struct UnpackSummary {
    int files = 0;
    int folders = 0;
    // Entries left out, with the reason, the first few of them.
    int skipped = 0;
    QStringList skippedNames;
};

class TarUnpacker : public QObject {
    Q_OBJECT
public:
    // Entries below topName are written into folder/localTop (folder/topName made safe when
    // localTop is empty).
    TarUnpacker(QString folder, QString topName, QString localTop = {}, QObject *parent = nullptr);
    // Stops the thread at once (as cancel()) and waits for it.
    ~TarUnpacker() override;

    // Hands bytes over; they are taken by the thread in order.
    void feed(const QByteArray &bytes);
    // The stream is complete.
    void finish();
    // Stops unpacking; what was written stays.
    void cancel();
    // Bytes fed and not yet taken by the thread, for back-pressure.
    qint64 queuedBytes() const;

    // What was unpacked, or why unpacking failed (a broken archive, a write error, cancel).
    QFuture<Result<UnpackSummary>> future() { return m_promise.future(); }

signals:
    // The thread took bytes (queued to the object's thread); queuedBytes() is lower now.
    void consumed();

private:
    void run();
    // libarchive's read callback: blocks until bytes, the end or a cancel.
    static ssize_t readBlock(::archive *a, void *self, const void **buffer);
    Result<UnpackSummary> unpack();

    QString m_folder;
    QString m_topName;
    QString m_localTop;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_finished = false;
    bool m_cancelled = false;
    // The block libarchive reads from, kept until its next call.
    QByteArray m_current;
    QPromise<Result<UnpackSummary>> m_promise;
    std::thread m_thread;
};

} // namespace vantle
