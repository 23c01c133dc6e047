#pragma once

// Unpacks a gzip-compressed tar stream into a local folder while it arrives, on a thread of its
// own: bytes are fed from the interface thread and the archive never sits whole in memory.
// Nothing is written outside the folder: an entry with "..", an absolute path, or a path that
// goes through a symbolic link (one from the archive or one already on disk) is skipped, and
// only folders and regular files (hard links as copies of a file written before) are made.
// The last part of every name is made safe for a desktop file system; the archive's first
// folder can be given another local name.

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
    // topName, when given with localTop, is the archive's first path part that is written
    // under the name localTop instead.
    TarUnpacker(QString folder, QString topName = {}, QString localTop = {},
                QObject *parent = nullptr);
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
