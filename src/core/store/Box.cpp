/*
 * Implements the box store on top of one frame file per box. Opening takes an exclusive lock file
 * and settles any leftover compaction file. It then replays every frame into m_index and cuts off
 * a torn tail after copying it aside. Each batch of changes is encoded into one buffer, applied to
 * the index, and appended with one positioned write at m_end; if that write fails, the index is
 * rolled back. Superseded-frame counts trigger compaction, which copies live frames in file order
 * into a side file and renames it over the box. Load, write and compact all keep every Entry
 * offset and m_end matching the file on disk.
 */
#include "Box.h"

#include "util/Console.h"

#include <QDir>
#include <QLoggingCategory>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

Q_LOGGING_CATEGORY(lcStore, "vantle.store")

namespace vantle {

namespace {

// Largest piece read or written at once while compacting. Adjacent live frames are grouped into
// runs no longer than this, and a longer frame is copied in pieces of this size.
constexpr qint64 kCopyChunk = 64000;

quint32 crcOf(const char *data, qint64 size) {
    // The CRC is seeded with 0; the size is narrowed to zlib's uInt.
    return quint32(::crc32(0L, reinterpret_cast<const Bytef *>(data), uInt(size)));
}

QString errnoText() {
    // Reads errno at the moment it is called, so callers take the text before any later call such
    // as close can overwrite it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// One frame: length, key, optional value, CRC-32 of everything before it.
void appendFrame(BinaryWriter &writer, const QString &key, const BoxValue *value) {
    // Layout: 4-byte little-endian length, key, optional value, 4-byte CRC. The length counts all
    // of these, so a frame with a K-byte key and no value has length 4 + K + 4. A frame without a
    // value is a removal.
    QByteArray &buffer = writer.buffer();
    const qsizetype start = buffer.size();
    // Placeholder, patched once the encoded size of key and value is known.
    writer.writeUint32(0);
    writer.writeKey(key);
    if (value)
        writer.writeValue(*value);
    // The + 4 reserves room for the CRC, which is appended only after this.
    const quint32 length = quint32(buffer.size() - start + 4);
    qToLittleEndian(length, buffer.data() + start);
    // The checksum covers the length prefix, key and value, but not itself.
    writer.writeUint32(crcOf(buffer.constData() + start, length - 4));
}

// Loops over short writes and retries on EINTR. A zero-byte write counts as failure so the loop
// cannot spin forever. pwrite leaves the descriptor's file position alone, so the caller must pass
// the offset.
bool writeAll(int fd, const char *data, qint64 size, qint64 offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size_t(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

bool readAll(int fd, char *data, qint64 size, qint64 offset) {
    // Same loop as writeAll. A zero-byte read means end of file came before `size` bytes, which
    // returns false.
    while (size > 0) {
        ssize_t n = ::pread(fd, data, size_t(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

} // namespace

bool &Box::syncEachWrite() {
    // Process-wide setting, returned by reference so callers can switch it; it starts off.
    static bool sync = false;
    return sync;
}

bool Box::KeyLess::operator()(const Key &a, const Key &b) const {
    // Integer keys (variant index 0) order before every text key; text keys compare as QString, by
    // UTF-16 code unit.
    if (a.index() != b.index())
        return a.index() < b.index();
    if (a.index() == 0)
        return std::get<0>(a) < std::get<0>(b);
    return std::get<1>(a) < std::get<1>(b); // UTF-16 code units
}

// Only stores its arguments; descriptors stay -1 until open() sets them.
Box::Box(QString folder, QString name, const TypeRegistry *types)
    : m_folder(std::move(folder))
    , m_name(std::move(name))
    , m_types(types) {}

Box::~Box() {
    // The destructor is what releases descriptors, including on each failing return inside open().
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

QString Box::path() const {
    return m_folder + QLatin1Char('/') + m_name + QLatin1String(kBoxExtension);
}

Result<std::unique_ptr<Box>> Box::open(const QString &folder, const QString &name,
                                       const TypeRegistry *types) {
    // The name is lower-cased, so "Users" and "users" open the same box. Empty names, names with
    // '/' and names starting with '.' are refused.
    const QString lower = name.toLower();
    if (lower.isEmpty() || lower.contains(QLatin1Char('/')) || lower.startsWith(QLatin1Char('.')))
        return fail(QStringLiteral("Invalid box name \"%1\".").arg(name));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("Cannot create the data folder %1.").arg(folder));

    // The unique_ptr owns the box from here on, so every fail() below closes whatever descriptors
    // were already opened.
    std::unique_ptr<Box> box(new Box(folder, lower, types));
    const QString base = folder + QLatin1Char('/') + lower;

    // The lock comes first, so a second process never touches the files of an open box.
    const QByteArray lockPath = QFile::encodeName(base + QLatin1String(kLockExtension));
    box->m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (box->m_lockFd < 0)
        return fail(
            QStringLiteral("Cannot open the lock file of box \"%1\": %2").arg(lower, errnoText()));
    // LOCK_NB makes a held lock fail at once instead of blocking.
    if (::flock(box->m_lockFd, LOCK_EX | LOCK_NB) != 0)
        return fail(
            QStringLiteral("Box \"%1\" is locked: another process has it open.").arg(lower));

    const QString boxPath = box->path();
    const QString compactPath = base + QLatin1String(kCompactExtension);
    // If the box file exists, a leftover compaction file is removed and the box file is used. If
    // only the compaction file exists, it is renamed to become the box.
    if (QFile::exists(boxPath)) {
        if (QFile::exists(compactPath))
            QFile::remove(compactPath);
    } else if (QFile::exists(compactPath)) {
        consoleLine(QStringLiteral("Restoring compacted file."));
        if (!QFile::rename(compactPath, boxPath))
            return fail(
                QStringLiteral("Cannot restore the compacted file of box \"%1\".").arg(lower));
    }
    // O_CREAT means a new box starts as an empty file, which load() accepts with zero frames.
    box->m_fd = ::open(QFile::encodeName(boxPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (box->m_fd < 0)
        return fail(QStringLiteral("Cannot open box \"%1\": %2").arg(lower, errnoText()));

    if (auto loaded = box->load(); !loaded)
        return fail(QStringLiteral("Cannot open box \"%1\": %2").arg(lower, loaded.error()));
    return box;
}

// Reads the whole file into memory, then walks it frame by frame. Reading stops at the first frame
// that is too short, runs past the end, or fails its CRC; everything from that frame on is treated
// as a damaged tail.
Result<void> Box::load() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(errnoText());
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    if (!readAll(m_fd, data.data(), data.size(), 0))
        return fail(QStringLiteral("Cannot read the box file: %1").arg(errnoText()));

    const char *bytes = data.constData();
    const qint64 size = data.size();
    qint64 pos = 0;
    try {
        while (size - pos >= 4) {
            const quint32 length = qFromLittleEndian<quint32>(bytes + pos);
            // A length below 8 cannot even hold the length prefix and the CRC.
            if (length < 8 || qint64(length) > size - pos)
                break;
            const quint32 stored = qFromLittleEndian<quint32>(bytes + pos + length - 4);
            if (crcOf(bytes + pos, length - 4) != stored)
                break;

            // The reader sees only the bytes between the length prefix and the CRC, hence length -
            // 8.
            BinaryReader reader(bytes + pos + 4, length - 8, m_types);
            const Key key = reader.readKey();
            // Bytes left after the key mean a value follows, so this is a put; otherwise the frame
            // is a removal.
            if (reader.remaining() > 0) {
                Entry entry{reader.readValue(), pos, length};
                if (key.index() == 1)
                    attachRecord(std::get<1>(key), entry.value);
                // Replacing a key, or removing one that is present, makes an older frame dead and
                // counts one superseded frame.
                auto [it, inserted] = m_index.insert_or_assign(key, std::move(entry));
                if (!inserted)
                    ++m_superseded;
            } else if (m_index.erase(key) > 0) {
                ++m_superseded;
            }
            pos += length;
        }
    } catch (const BoxFormatError &e) {
        return fail(e.message());
    }

    // Example: in a 1000-byte file, a frame at offset 960 claims length 80, so pos stays 960. The
    // 40 bytes after it go to the .corrupt file, and the box is truncated to 960.
    if (pos < size) {
        consoleLine(QStringLiteral("Recovering corrupted box."));
        qCWarning(lcStore) << "box" << m_name << "cut from" << size << "to" << pos << "bytes";
        // The cut bytes are kept for whoever wants to look at them; without that copy nothing
        // is cut.
        if (auto kept = keepCutBytes(bytes + pos, size - pos); !kept)
            return kept;
        if (::ftruncate(m_fd, pos) != 0)
            return fail(QStringLiteral("Cannot cut the corrupted tail: %1").arg(errnoText()));
    }
    // Appends start at this offset.
    m_end = pos;
    return {};
}

Result<void> Box::keepCutBytes(const char *data, qint64 size) {
    const QString corruptPath =
        m_folder + QLatin1Char('/') + m_name + QLatin1String(kCorruptExtension);
    const QByteArray name = QFile::encodeName(corruptPath);
    // Appended: an earlier cut stays as it was.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("Cannot keep the damaged tail in %1: %2")
                        .arg(corruptPath, errnoText()));
    struct stat st {};
    // The bytes are placed at the file's current size. fdatasync makes the copy durable before
    // load() truncates the box.
    const bool ok = ::fstat(fd, &st) == 0 && writeAll(fd, data, size, st.st_size) &&
                    ::fdatasync(fd) == 0;
    // Captured before close() can change errno.
    const QString reason = errnoText();
    ::close(fd);
    if (!ok)
        return fail(QStringLiteral("Cannot keep the damaged tail in %1: %2").arg(corruptPath, reason));
    return {};
}

void Box::attachRecord(const QString &key, const BoxValue &value) {
    // Only record values are attached, and only under text keys; other kinds are ignored.
    if (value.kind() == BoxValue::Kind::Record)
        value.toRecord()->attach(this, key);
}

bool Box::containsKey(const QString &key) const {
    return m_index.count(Key(key)) > 0;
}

BoxValue Box::get(const QString &key) const {
    auto it = m_index.find(Key(key));
    // A missing key gives a default-constructed BoxValue; containsKey separates it from a stored
    // value.
    return it == m_index.end() ? BoxValue() : it->second.value;
}

QStringList Box::keys() const {
    QStringList out;
    out.reserve(qsizetype(m_index.size()));
    // Integer keys are skipped, so keys() can be shorter than length(), while values() includes
    // them.
    for (const auto &[key, entry] : m_index)
        if (key.index() == 1)
            out.append(std::get<1>(key));
    return out;
}

QList<BoxValue> Box::values() const {
    QList<BoxValue> out;
    out.reserve(qsizetype(m_index.size()));
    for (const auto &[key, entry] : m_index)
        out.append(entry.value);
    return out;
}

Result<void> Box::put(const QString &key, const BoxValue &value) {
    return write({{key, value}});
}

Result<void> Box::putAll(const QList<std::pair<QString, BoxValue>> &entries) {
    QList<std::pair<QString, std::optional<BoxValue>>> changes;
    changes.reserve(entries.size());
    for (const auto &[key, value] : entries)
        changes.append({key, value});
    return write(changes);
}

Result<void> Box::remove(const QString &key) {
    return write({{key, std::nullopt}});
}

// Keys that are not present produce no frame, because write() skips them.
Result<void> Box::removeAll(const QStringList &keys) {
    QList<std::pair<QString, std::optional<BoxValue>>> changes;
    for (const QString &key : keys)
        changes.append({key, std::nullopt});
    return write(changes);
}

Result<void> Box::write(const QList<std::pair<QString, std::optional<BoxValue>>> &changes) {
    // m_fd is -1 only after compact() failed to reopen the file, and then every later change is
    // refused.
    if (m_fd < 0)
        return fail(QStringLiteral("Box \"%1\" is closed.").arg(m_name));

    // Encode every frame first: a value that cannot be written changes nothing.
    BinaryWriter writer(m_types);
    // Parallel to `changes`; -1 marks a removal of an absent key, which needs no frame.
    QList<std::pair<qsizetype, qsizetype>> frames; // offset in buffer, length; -1 when skipped
    // Tracks each key's presence within the batch. Example: for an existing key a, [remove a,
    // remove a] writes one frame, because the second removal sees a as absent.
    std::map<Key, bool, KeyLess> present;          // key presence as the frames go
    try {
        for (const auto &[key, value] : changes) {
            const Key k(key);
            auto known = present.find(k);
            const bool exists = known != present.end() ? known->second : m_index.count(k) > 0;
            if (!value && !exists) {
                frames.append({-1, 0});
                continue;
            }
            const qsizetype start = writer.buffer().size();
            appendFrame(writer, key, value ? &*value : nullptr);
            frames.append({start, writer.buffer().size() - start});
            present[k] = value.has_value();
        }
    } catch (const BoxFormatError &e) {
        return fail(e.message());
    }
    const QByteArray &buffer = writer.buffer();
    // A batch made only of removals of absent keys succeeds without writing and without checking
    // compaction.
    if (buffer.isEmpty())
        return {};

    // Apply to the index, remembering what was there, then append in one write.
    std::map<Key, std::optional<Entry>, KeyLess> previous;
    // `previous` keeps each key's state from before the batch, recorded at its first touch, so a
    // rollback restores that state even when a key repeats.
    const int supersededBefore = m_superseded;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const auto &[start, length] = frames[i];
        if (start < 0)
            continue;
        const Key k(changes[i].first);
        if (!previous.count(k)) {
            auto it = m_index.find(k);
            previous[k] = it == m_index.end() ? std::nullopt : std::optional<Entry>(it->second);
        }
        if (const auto &value = changes[i].second) {
            // The offset is where this frame lands once the buffer is appended at m_end.
            auto [it, inserted] = m_index.insert_or_assign(k, Entry{*value, m_end + start, length});
            if (!inserted)
                ++m_superseded;
        } else if (m_index.erase(k) > 0) {
            ++m_superseded;
        }
    }

    if (!writeAll(m_fd, buffer.constData(), buffer.size(), m_end)) {
        const QString reason = errnoText();
        // A failed write may have left partial bytes. The file is cut back to m_end, then the
        // index and counter are restored.
        if (::ftruncate(m_fd, m_end) != 0)
            qCWarning(lcStore) << "cannot cut back box" << m_name;
        for (auto &[k, entry] : previous) {
            if (entry)
                m_index.insert_or_assign(k, *entry);
            else
                m_index.erase(k);
        }
        m_superseded = supersededBefore;
        return fail(QStringLiteral("Cannot write to box \"%1\": %2").arg(m_name, reason));
    }
    // Flushed only when syncEachWrite() is on. A failed flush is only logged, and the change still
    // reports success.
    if (syncEachWrite() && ::fdatasync(m_fd) != 0)
        qCWarning(lcStore) << "cannot flush box" << m_name << "to disk:" << errnoText();
    // m_end moves forward only after the write succeeded.
    m_end += buffer.size();
    // Records are attached only once their frames are in the file.
    for (const auto &[key, value] : changes)
        if (value)
            attachRecord(key, *value);

    // A failed compaction is logged inside and does not fail this change.
    compactIfNeeded();
    return {};
}

void Box::compactIfNeeded() {
    // Example: 61 superseded against 400 live gives 0.1525, so the box compacts. 61 against 407
    // gives about 0.1499, so it does not. 60 superseded or fewer never compacts.
    if (m_superseded <= kCompactMinSuperseded)
        return;
    // With no live entries left the ratio is unbounded, so the box compacts.
    if (!m_index.empty() && double(m_superseded) / double(m_index.size()) <= kCompactRatio)
        return;
    if (auto done = compact(); !done)
        qCWarning(lcStore) << "compaction of box" << m_name << "failed:" << done.error();
}

Result<void> Box::compact() {
    // Pointers into m_index stay valid because the map is not changed until the offsets are
    // rewritten at the end.
    std::vector<Entry *> entries;
    entries.reserve(m_index.size());
    for (auto &[key, entry] : m_index)
        entries.push_back(&entry);
    // Sorting by offset makes the copy sequential and keeps the frames' relative order in the new
    // file.
    std::sort(entries.begin(), entries.end(),
              [](const Entry *a, const Entry *b) { return a->offset < b->offset; });

    const QString compactPath =
        m_folder + QLatin1Char('/') + m_name + QLatin1String(kCompactExtension);
    const QByteArray compactName = QFile::encodeName(compactPath);
    // O_TRUNC discards any leftover compaction file.
    const int out = ::open(compactName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return fail(QStringLiteral("Could not compact box: %1").arg(errnoText()));

    // Every failure before the rename closes and deletes the partial file; the box file stays as
    // it was.
    auto abandon = [&](const QString &message) -> Result<void> {
        ::close(out);
        ::unlink(compactName.constData());
        return fail(message);
    };

    // Live frames are copied unchanged; runs of adjacent frames go in chunks.
    std::vector<qint64> newOffsets;
    newOffsets.reserve(entries.size());
    QByteArray chunk;
    qint64 written = 0;
    std::size_t i = 0;
    // Example: frames at 0 (length 100), 100 (length 50) and 300 (length 20). The first run
    // [0,150) gets new offsets 0 and 100; the next run [300,320) gets 150.
    while (i < entries.size()) {
        const qint64 runStart = entries[i]->offset;
        qint64 runEnd = runStart;
        while (i < entries.size() && entries[i]->offset == runEnd &&
               runEnd + entries[i]->length - runStart <= kCopyChunk) {
            newOffsets.push_back(written + (runEnd - runStart));
            runEnd += entries[i]->length;
            ++i;
        }
        // The inner loop takes nothing when a run's first frame alone exceeds kCopyChunk. That
        // frame forms its own run and is copied in pieces below.
        if (runEnd == runStart) { // a single frame larger than a chunk
            newOffsets.push_back(written);
            runEnd = runStart + entries[i]->length;
            ++i;
        }
        for (qint64 at = runStart; at < runEnd; at += kCopyChunk) {
            const qint64 size = std::min(kCopyChunk, runEnd - at);
            chunk.resize(size);
            // An entry reaching past m_end cannot be copied, so the compaction is abandoned.
            if (runEnd > m_end || !readAll(m_fd, chunk.data(), size, at))
                return abandon(QStringLiteral("Could not compact box: Unexpected EOF."));
            if (!writeAll(out, chunk.constData(), size, written + (at - runStart)))
                return abandon(QStringLiteral("Could not compact box: %1").arg(errnoText()));
        }
        written += runEnd - runStart;
    }
    // The new file is made durable before it replaces the box.
    if (::fdatasync(out) != 0)
        return abandon(QStringLiteral("Could not compact box: %1").arg(errnoText()));
    ::close(out);

    const QByteArray boxName = QFile::encodeName(path());
    // rename replaces the box file in one step; the old descriptor still refers to the replaced
    // file.
    if (::rename(compactName.constData(), boxName.constData()) != 0) {
        ::unlink(compactName.constData());
        return fail(QStringLiteral("Could not compact box: %1").arg(errnoText()));
    }
    // The box must switch to the renamed file. If reopening fails, the box is left closed and
    // write() refuses later changes.
    const int reopened = ::open(boxName.constData(), O_RDWR | O_CLOEXEC);
    if (reopened < 0) {
        ::close(m_fd);
        m_fd = -1;
        return fail(QStringLiteral("Could not reopen box \"%1\": %2").arg(m_name, errnoText()));
    }
    ::close(m_fd);
    m_fd = reopened;
    // In-memory offsets change only after the new file is in use.
    for (std::size_t k = 0; k < entries.size(); ++k)
        entries[k]->offset = newOffsets[k];
    m_end = written;
    m_superseded = 0;
    return {};
}

} // namespace vantle
