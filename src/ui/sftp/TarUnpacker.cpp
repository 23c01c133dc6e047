/*
 * Streams a gzip tar archive into a local folder on a worker thread. feed() and finish() queue
 * bytes and the end of the stream under a mutex, readBlock() hands the queued blocks to libarchive
 * as it asks for them, and unpack() walks the entries. It writes folders and regular files through
 * descriptors opened relative to the destination, so no part of a path follows a link. Both
 * cancel() and the end of unpack() set the cancelled flag; after that, feed() drops bytes and
 * readBlock() reports an error. The constructor starts the thread at once, the result reaches the
 * caller through the promise, and the destructor cancels and joins the thread.
 */
#include "TarUnpacker.h"

#include "util/Console.h"
#include "util/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

namespace {

// Caps summary.skippedNames only. summary.skipped still counts every skipped entry, so 25 skipped
// entries give a count of 25 and 20 listed names.
constexpr int kSkippedNamesKept = 20;

// A file descriptor closed with its scope.
class Fd {
public:
    // A default Fd holds -1, which valid() treats as no descriptor and reset() does not close.
    explicit Fd(int fd = -1)
        : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    // Moving hands the descriptor over and leaves the source at -1, so only one owner ever closes
    // it.
    Fd(Fd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    // Closes any descriptor already held before taking the other's; the self check keeps a
    // self-move from closing its own descriptor.
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Gives up ownership without closing, so the caller can close the descriptor and check the
    // result itself.
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Reads errno when called, so it has to be evaluated right after the failing system call, before
// anything else can change errno.
QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The folder `parts` below root, each part opened without following a link; made when missing
// if `create`. Invalid when a part is a link, a file, or cannot be made.
Fd openFolder(int root, const QStringList &parts, bool create) {
    // Starts from a duplicate of root, so the returned Fd can be closed without closing root. With
    // an empty parts list, the result is that duplicate itself.
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const QString &part : parts) {
        // Stops at the first part that failed and returns the invalid Fd as it is.
        if (!dir.valid())
            return dir;
        const QByteArray name = QFile::encodeName(part);
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // O_NOFOLLOW with O_DIRECTORY makes a symbolic link or a non-folder fail here instead of
        // being entered.
        int next = ::openat(dir.get(), name.constData(), kFlags);
        // Only a missing name is made. A link or a file in the way fails with another errno and
        // leaves next invalid.
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is tolerated, so a folder made in the meantime is still opened by the retry
            // below, which again refuses a link.
            if (::mkdirat(dir.get(), name.constData(), 0755) != 0 && errno != EEXIST)
                return Fd();
            next = ::openat(dir.get(), name.constData(), kFlags);
        }
        // Assigning closes the previous level's descriptor, so only one folder is held open at a
        // time.
        dir = Fd(next);
    }
    return dir;
}

// Loops because write may take only part of the buffer. EINTR retries; any other error returns
// false and leaves errno for the caller's message.
bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

// Logs the folder part and the last segment of the cleaned path, then returns
// sanitizeWindowsFileName of the original path, not of the cleaned one. For "a/b/c" the line shows
// folder "a/b" and segment "c"; for "/x" the folder is "/"; for "x" it is empty.
QString sanitizeFileName(const QString &path) {
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    QString folder = slash >= 0 ? clean.left(slash == 0 ? 1 : slash) : QString();
    if (folder == QLatin1String("."))
        folder.clear();
    consoleLine(QStringLiteral("directory:") + folder + QStringLiteral(",lastSegment:") +
                (slash >= 0 ? clean.mid(slash + 1) : clean));
    return sanitizeWindowsFileName(path);
}

// localTop falls back to the sanitized topName when it is empty. m_topName is used there because
// topName has already been moved into it.
TarUnpacker::TarUnpacker(QString folder, QString topName, QString localTop, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_topName(std::move(topName))
    , m_localTop(localTop.isEmpty() ? sanitizeFileName(m_topName) : std::move(localTop)) {
    // The promise is started before the thread, so the future already reports running when run()
    // adds its result.
    m_promise.start();
    // The thread captures this and runs until unpack() returns; the destructor joins it.
    m_thread = std::thread([this] { run(); });
}

TarUnpacker::~TarUnpacker() {
    // Cancelling first wakes a readBlock() that is waiting for bytes, so the join below does not
    // wait on a stream that may never come.
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

// Empty input is ignored because readBlock() would hand libarchive a zero-length block, which it
// reads as the end of the stream.
void TarUnpacker::feed(const QByteArray &bytes) {
    if (bytes.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    // Bytes that arrive after finish(), after cancel() or after unpacking has ended are dropped,
    // so the queue cannot grow once nothing reads it.
    if (m_cancelled || m_finished)
        return;
    m_queue.push_back(bytes);
    m_queuedBytes += bytes.size();
    m_wake.notify_one();
}

// Bytes already queued are still read; readBlock() reports the end only once the queue is empty.
void TarUnpacker::finish() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_wake.notify_one();
}

// Queued bytes are dropped at once, so queuedBytes() falls to zero. A block libarchive already
// holds in m_current stays alive.
void TarUnpacker::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_queue.clear();
    m_queuedBytes = 0;
    m_wake.notify_one();
}

qint64 TarUnpacker::queuedBytes() const {
    std::lock_guard lock(m_mutex);
    return m_queuedBytes;
}

// Cancel wins over queued bytes. The front block moves into m_current, which libarchive reads
// until its next call, so that block is freed only when this is called again.
ssize_t TarUnpacker::readBlock(::archive *a, void *self, const void **buffer) {
    auto *unpacker = static_cast<TarUnpacker *>(self);
    {
        std::unique_lock lock(unpacker->m_mutex);
        unpacker->m_wake.wait(lock, [unpacker] {
            return unpacker->m_cancelled || unpacker->m_finished || !unpacker->m_queue.empty();
        });
        // Returning -1 with an error set makes the pending libarchive call fail, so unpack() ends
        // with this message through fail().
        if (unpacker->m_cancelled) {
            archive_set_error(a, ECANCELED, "The download was cancelled.");
            return -1;
        }
        // Reached only when the stream is finished and nothing is left, since the wait ends on
        // exactly these three conditions.
        if (unpacker->m_queue.empty())
            return 0; // the end of the stream
        unpacker->m_current = std::move(unpacker->m_queue.front());
        unpacker->m_queue.pop_front();
        unpacker->m_queuedBytes -= unpacker->m_current.size();
    }
    // Emitted outside the lock, so a directly connected slot that calls queuedBytes() does not
    // block on m_mutex held by this thread.
    emit unpacker->consumed();
    *buffer = unpacker->m_current.constData();
    return unpacker->m_current.size();
}

// Runs the same way for success and failure. Setting m_cancelled afterwards makes later feed()
// calls drop their bytes and makes the destructor's cancel() change nothing.
void TarUnpacker::run() {
    Result<UnpackSummary> result = unpack();
    {
        // Whatever the archive left unread is dropped: the sender may stop now.
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_queuedBytes = 0;
        m_cancelled = true;
    }
    // Tells a sender held back by queuedBytes() that the queue is now empty.
    emit consumed();
    // The result is added before finish(), so anyone watching the future finds it there once the
    // future reports finished.
    m_promise.addResult(std::move(result));
    m_promise.finish();
}

Result<UnpackSummary> TarUnpacker::unpack() {
    // A single path part: not empty, not "." or "..", and without a slash. Both top names and
    // every sanitized part must pass this test.
    const auto isName = [](const QString &name) {
        return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
               !name.contains(QLatin1Char('/'));
    };
    if (!isName(m_topName) || !isName(m_localTop))
        return fail(QStringLiteral("There is no folder name to unpack into."));
    // The result of mkpath is not checked here; the open below is what fails when the folder is
    // missing.
    QDir().mkpath(m_folder);
    // root anchors every later openat and mkdirat, so all entries are placed relative to this
    // descriptor.
    Fd root(::open(QFile::encodeName(m_folder).constData(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return fail(QStringLiteral("Could not open the folder %1: %2").arg(m_folder, errnoText()));

    // archive_read_free releases the reader on every return path of unpack().
    std::unique_ptr<::archive, int (*)(::archive *)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Passes this as client data so the static readBlock() can reach the queue; no open or close
    // callbacks are given.
    if (archive_read_open(reader.get(), this, nullptr, &TarUnpacker::readBlock, nullptr) !=
        ARCHIVE_OK)
        return fail(QString::fromUtf8(archive_error_string(reader.get())));

    UnpackSummary summary;
    const auto skip = [&summary](const QString &name, const QString &why) {
        ++summary.skipped;
        if (summary.skippedNames.size() < kSkippedNamesKept)
            summary.skippedNames << name + QStringLiteral(" (") + why + QLatin1Char(')');
    };
    // The local parts of an archive path; empty when the path may not be written. The first
    // part is the archive's top folder, written under its local name.
    const auto localParts = [this, &isName](const QString &path, QString *why) -> QStringList {
        if (path.startsWith(QLatin1Char('/'))) {
            *why = QStringLiteral("absolute path");
            return {};
        }
        // With topName "docs" and localTop "Docs2", "docs/./a/b.txt" gives Docs2, a and the
        // sanitized b.txt, and "./docs" gives only Docs2. Both "other/x" and "docs/../x" give an
        // empty list with a reason.
        QStringList parts;
        // SkipEmptyParts drops the pieces between doubled slashes and after a trailing slash, so
        // "docs//a/" gives the same parts as "docs/a".
        for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (part == QLatin1String("."))
                continue;
            if (part == QLatin1String("..")) {
                *why = QStringLiteral("leads out of the folder");
                return {};
            }
            // The top part is compared with topName as it is, unsanitized, and replaced by
            // localTop.
            if (parts.isEmpty()) {
                if (part != m_topName) {
                    *why = QStringLiteral("not inside the folder %1").arg(m_topName);
                    return {};
                }
                parts << m_localTop;
                continue;
            }
            // A part is refused if it sanitizes to an empty name, to "." or "..", or to a name
            // with a slash.
            const QString local = sanitizeFileName(part);
            if (!isName(local)) {
                *why = QStringLiteral("no usable name");
                return {};
            }
            parts << local;
        }
        // A list left empty, as from "." alone, gets its reason here; the caller treats every
        // empty list as a skip.
        if (parts.isEmpty())
            *why = QStringLiteral("no name");
        return parts;
    };
    // The files this run made, by local path, with their identity on the disk: only these may
    // be replaced or copied by a hard link.
    QHash<QString, std::pair<dev_t, ino_t>> written;
    // A file counts as written only if its path is recorded and the object there now is the same
    // regular file by device and inode. A file swapped in under that name later is therefore not
    // accepted.
    const auto isWritten = [&written](const QString &key, const struct stat &st) {
        const auto it = written.constFind(key);
        return it != written.cend() && S_ISREG(st.st_mode) && it->first == st.st_dev &&
               it->second == st.st_ino;
    };

    for (;;) {
        archive_entry *entry = nullptr;
        // Warnings fall through and the entry is still handled; only results below ARCHIVE_WARN
        // end the run.
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return fail(QString::fromUtf8(archive_error_string(reader.get())));
        // The UTF-8 name is preferred. Without one, the raw name is decoded with the local file
        // name encoding.
        const char *utf8 = archive_entry_pathname_utf8(entry);
        const QString name = utf8 ? QString::fromUtf8(utf8)
                                  : QFile::decodeName(archive_entry_pathname(entry));
        QString why;
        const QStringList parts = localParts(name, &why);
        if (parts.isEmpty()) {
            skip(name, why);
            continue;
        }
        const mode_t type = archive_entry_filetype(entry);
        const char *hardlink = archive_entry_hardlink(entry);
        // Existing folders are reused, and each folder entry is counted, including one for a
        // folder that already existed. The opened descriptor is closed at once.
        if (type == AE_IFDIR && !hardlink) {
            if (!openFolder(root.get(), parts, true).valid()) {
                skip(name, QStringLiteral("goes through a link or a file"));
                continue;
            }
            ++summary.folders;
            continue;
        }
        // Symbolic links, devices and other types stop here, while a hard link entry of any type
        // goes on to the copy below.
        if (type != AE_IFREG && !hardlink) {
            skip(name, QStringLiteral("not a file or folder"));
            continue;
        }
        // A hard link is a copy of a file this run wrote before it.
        Fd source;
        // The link target passes through the same path rules. Its folder is then opened without
        // creating anything and its leaf without following a link, and the copy is accepted only
        // if that file is one this run recorded.
        if (hardlink) {
            QString linkWhy;
            const QStringList target = localParts(QString::fromUtf8(hardlink), &linkWhy);
            if (!target.isEmpty()) {
                const Fd folder = openFolder(root.get(), target.mid(0, target.size() - 1), false);
                if (folder.valid())
                    source = Fd(::openat(folder.get(), QFile::encodeName(target.last()).constData(),
                                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            }
            // When target is empty, source stays invalid and the condition stops before the join,
            // so an empty key is never looked up.
            struct stat st {};
            if (!source.valid() || ::fstat(source.get(), &st) != 0 ||
                !isWritten(target.join(QLatin1Char('/')), st)) {
                skip(name, QStringLiteral("a link to nothing written here"));
                continue;
            }
        }
        // Parent folders are made as needed. For a lone top part, parts.mid is empty and the
        // folder is the duplicate of root.
        const Fd folder = openFolder(root.get(), parts.mid(0, parts.size() - 1), true);
        if (!folder.valid()) {
            skip(name, QStringLiteral("goes through a link or a file"));
            continue;
        }
        const QString key = parts.join(QLatin1Char('/'));
        const QByteArray leaf = QFile::encodeName(parts.last());
        // A second entry of one name replaces the file this run made for the first; what was
        // there before the run is never opened for writing.
        if (written.contains(key)) {
            struct stat st {};
            // The old file is removed only while its inode still matches. Otherwise the name stays
            // taken, and O_EXCL below skips the entry.
            if (::fstatat(folder.get(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                isWritten(key, st))
                ::unlinkat(folder.get(), leaf.constData(), 0);
            // Dropped before the create, so the key is recorded again only for a file made now.
            written.remove(key);
        }
        // Keeps only the permission bits and always adds owner read and write, so 0444 becomes
        // 0644 and setuid bits are dropped; the process umask still applies at creation.
        const mode_t mode = (archive_entry_perm(entry) & 0777) | 0600;
        // O_EXCL with O_NOFOLLOW fails when anything, a link included, already has the name, so
        // nothing that was there before the run is opened for writing.
        Fd out(::openat(folder.get(), leaf.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out.valid()) {
            // These three errors mean the name is taken, so the entry is skipped; any other errno
            // ends the run.
            if (errno == EEXIST || errno == ELOOP || errno == EISDIR) {
                skip(name, QStringLiteral("something is already in its place"));
                continue;
            }
            return fail(QStringLiteral("Could not write %1: %2").arg(key, errnoText()));
        }
        struct stat made {};
        // The identity recorded next comes from the open descriptor, that is, from the file
        // actually created.
        if (::fstat(out.get(), &made) != 0 || !S_ISREG(made.st_mode))
            return fail(QStringLiteral("Could not write %1: %2").arg(key, errnoText()));
        // Recorded before the data is written, so a later entry of the same name, or a hard link
        // to it, can find it.
        written.insert(key, {made.st_dev, made.st_ino});
        // A hard link entry has no data of its own, so the source file is copied in 64 KiB chunks.
        if (source.valid()) {
            char buffer[64 * 1024];
            for (;;) {
                const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
                if (n == 0)
                    break;
                if (n < 0 || !writeAll(out.get(), buffer, size_t(n)))
                    return fail(QStringLiteral("Could not write %1: %2").arg(key, errnoText()));
            }
        } else {
            for (;;) {
                const void *block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                // ARCHIVE_EOF here marks the end of this entry's data, not of the archive.
                const int d = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d < ARCHIVE_WARN)
                    return fail(QString::fromUtf8(archive_error_string(reader.get())));
                // Sparse entries come with holes: the offset says where a block belongs.
                if (::lseek(out.get(), offset, SEEK_SET) < 0 ||
                    !writeAll(out.get(), static_cast<const char *>(block), size))
                    return fail(QStringLiteral("Could not write %1: %2").arg(key, errnoText()));
            }
            // Truncating to the stated size keeps a trailing hole, so a sparse file whose last
            // stretch is a hole still gets its full length. A size of zero leaves the file as
            // written.
            const off_t end = off_t(archive_entry_size(entry));
            if (end > 0 && ::ftruncate(out.get(), end) != 0)
                return fail(QStringLiteral("Could not write %1: %2").arg(key, errnoText()));
        }
        // Only the modification time is set, and UTIME_OMIT leaves the access time alone; the
        // result of futimens is not checked.
        if (archive_entry_mtime_is_set(entry)) {
            const timespec times[2] = {{0, UTIME_OMIT},
                                       {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
            ::futimens(out.get(), times);
        }
        if (::close(out.release()) != 0) // a late write error shows here
            return fail(QStringLiteral("Could not write %1: %2").arg(key, errnoText()));
        // Counted only after the close has succeeded.
        ++summary.files;
    }
    // Reached at ARCHIVE_EOF; the summary is returned even when some entries were skipped.
    return summary;
}

} // namespace vantle
