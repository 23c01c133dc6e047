#pragma once

// A box: one kind of record kept in one append-only file of checksummed frames.
//
// Opening reads the whole file once and replays it into an in-memory index sorted by key; reads
// use only that index. Every change appends frames in one write; when superseded frames pile
// up the file is rewritten with the live frames only (compaction). A lock file keeps other
// processes out while the box is open. A torn tail left by a crash is cut off at opening.

#include "BoxCodec.h"
#include "BoxValue.h"
#include "util/Result.h"

#include <QList>
#include <QString>
#include <map>
#include <memory>
#include <variant>

namespace vantle {

class Box {
public:
    static constexpr const char *kBoxExtension = ".box";
    static constexpr const char *kCompactExtension = ".boxc";
    static constexpr const char *kLockExtension = ".lock";
    // The bytes cut off a damaged box at opening are appended to "<box>.corrupt".
    static constexpr const char *kCorruptExtension = ".corrupt";

    // Whether every acknowledged change is flushed to the disk (fdatasync) before it returns.
    // Off: measured on this machine (bench/run.sh, BM_PutHostSynced against BM_PutHost) a flush
    // costs far more than twice a put; a crash then loses at most the last changes, and a torn
    // tail is cut (and kept aside) at the next opening.
    static bool &syncEachWrite();

    // Compaction runs when more than this many frames are superseded ...
    static constexpr int kCompactMinSuperseded = 60;
    // ... and they make up more than this share of the live entries.
    static constexpr double kCompactRatio = 0.15;

    // Opens (creating if needed) the box `name` in `folder`. Fails when another process holds
    // the box, the folder cannot be written, or a stored value cannot be decoded.
    static Result<std::unique_ptr<Box>> open(const QString &folder, const QString &name,
                                             const TypeRegistry *types);
    ~Box();
    Box(const Box &) = delete;
    Box &operator=(const Box &) = delete;

    const QString &name() const { return m_name; }
    QString path() const;

    int length() const { return int(m_index.size()); }
    bool isEmpty() const { return m_index.empty(); }
    bool containsKey(const QString &key) const;
    BoxValue get(const QString &key) const;
    QStringList keys() const;       // ascending key order (text keys only)
    QList<BoxValue> values() const; // ascending key order

    template<typename T>
    QList<std::shared_ptr<T>> records() const {
        QList<std::shared_ptr<T>> out;
        out.reserve(qsizetype(m_index.size()));
        for (const auto &[key, entry] : m_index)
            if (auto record = entry.value.template toRecordOf<T>())
                out.append(std::move(record));
        return out;
    }
    template<typename T>
    std::shared_ptr<T> record(const QString &key) const {
        return get(key).template toRecordOf<T>();
    }

    Result<void> put(const QString &key, const BoxValue &value);
    Result<void> putAll(const QList<std::pair<QString, BoxValue>> &entries);
    Result<void> remove(const QString &key);
    Result<void> removeAll(const QStringList &keys);
    Result<void> compact();

    int supersededFrames() const { return m_superseded; }
    qint64 fileSize() const { return m_end; }

    // A key of the index: integer keys (foreign files only) sort before text keys.
    using Key = std::variant<quint32, QString>;

private:
    Result<void> keepCutBytes(const char *data, qint64 size);
    struct Entry {
        BoxValue value;
        qint64 offset = 0;
        qint64 length = 0;
    };
    struct KeyLess {
        bool operator()(const Key &a, const Key &b) const;
    };

    Box(QString folder, QString name, const TypeRegistry *types);
    Result<void> load();
    Result<void> write(const QList<std::pair<QString, std::optional<BoxValue>>> &changes);
    void compactIfNeeded();
    void attachRecord(const QString &key, const BoxValue &value);

    QString m_folder;
    QString m_name; // lower-case
    const TypeRegistry *m_types;
    int m_fd = -1;
    int m_lockFd = -1;
    qint64 m_end = 0;
    int m_superseded = 0;
    std::map<Key, Entry, KeyLess> m_index;
};

} // namespace vantle
