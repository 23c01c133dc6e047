/*
 * Sets up the store's data folder and keeps one process-wide helper holding that folder, the
 * record layouts and the open boxes. initHive, or initAt directly, must succeed before openBox,
 * because openBox refuses while the folder is empty. initAt installs the key in SecretCipher and
 * registers the layouts into the one registry that each opened box is given. Boxes are cached by
 * lower-cased name, so repeated opens return the same pointer until reset empties the cache,
 * forgets the folder and uninstalls the key.
 */
#include "HiveHelper.h"

#include "crypto/SecretCipher.h"
#include "crypto/StoreKey.h"
#include "model/RecordLayouts.h"
#include "util/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vantle {

// A function-local static, built on the first call and shared by every caller after it.
HiveHelper &HiveHelper::instance() {
    static HiveHelper helper;
    return helper;
}

QString HiveHelper::documentsDataFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // When Qt reports no documents location, the home folder's Documents is used instead, so a
    // home of /home/u gives /home/u/Documents/VantlePro.
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    return QDir(documents).filePath(QLatin1String(kDataFolderName));
}

Result<void> HiveHelper::makePrivateFolder(const QString &folder) {
    const QString parent = QFileInfo(folder).absolutePath();
    // mkpath makes only the parents; the folder itself goes through mkdir with mode 0700, so it is
    // never created with wider default permissions.
    if (!QDir().mkpath(parent))
        return fail(QStringLiteral("Cannot create the data folder %1.").arg(folder));
    const QByteArray name = QFile::encodeName(folder);
    // EEXIST is accepted so that an existing folder goes on to be checked and narrowed below.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("Cannot create the data folder %1: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(QStringLiteral("The data folder %1 is not a folder.").arg(folder));
    // The folder holds the secrets' key file and the boxes: nobody else may look in.
    if ((st.st_mode & 0077) != 0 && ::chmod(name.constData(), st.st_mode & 0700) != 0)
        return fail(QStringLiteral("Cannot make the data folder %1 private: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    return {};
}

QCoro::Task<Result<void>> HiveHelper::initHive(KeyRetryAsker askRetry) {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    consoleLine(QStringLiteral("持久化文件目录: ") + documents);
    const QString folder = QDir(documents).filePath(QLatin1String(kDataFolderName));
    if (auto made = makePrivateFolder(folder); !made)
        co_return made;
    // Each further attempt is the user's choice; the bound only guards against a runaway asker.
    constexpr int kMaxAttempts = 1000;
    // Each pass asks StoreKey again. A found key ends in initAt. Any status other than
    // Unavailable, a missing asker or an answer of false ends in failure. Only Unavailable
    // together with an asker that answers true loops again.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        StoreKey::Found key = co_await StoreKey::obtain(folder);
        if (key.ok())
            co_return initAt(folder, key.key, key.olderKeys);
        if (key.status != StoreKey::Found::Status::Unavailable || !askRetry ||
            !co_await askRetry(key.message))
            co_return fail(key.message);
    }
    // Reached only after kMaxAttempts answers of true.
    co_return fail(QStringLiteral("The store key could not be obtained."));
}

Result<void> HiveHelper::initAt(const QString &dataFolder, const QByteArray &storeKey,
                                const QList<QByteArray> &olderKeys) {
    if (auto made = makePrivateFolder(dataFolder); !made)
        return made;
    // The size is checked before install, so a key of the wrong size never reaches SecretCipher.
    if (storeKey.size() != SecretCipher::kKeySize)
        return fail(QStringLiteral("The store key has the wrong size."));
    SecretCipher::install(storeKey, olderKeys);
    registerRecordLayouts(m_types);
    // Set last: isInitialised and openBox see the folder only once the key and layouts are in
    // place.
    m_dataFolder = dataFolder;
    return {};
}

Result<Box *> HiveHelper::openBox(const QString &name) {
    // Lower-casing makes "Notes" and "notes" one cache entry and one name passed to Box::open.
    const QString key = name.toLower();
    if (auto it = m_boxes.constFind(key); it != m_boxes.constEnd())
        return it->get();
    if (m_dataFolder.isEmpty())
        return fail(QStringLiteral("The store is not initialised."));
    auto opened = Box::open(m_dataFolder, key, &m_types);
    if (!opened)
        return fail(opened.error());
    Box *box = opened->get();
    // The returned raw pointer stays backed by the shared_ptr held in m_boxes until reset clears
    // the map.
    m_boxes.insert(key, std::shared_ptr<Box>(std::move(*opened)));
    return box;
}

bool HiveHelper::isBoxOpen(const QString &name) const {
    return m_boxes.contains(name.toLower());
}

void HiveHelper::reset() {
    // The box cache is emptied before the key is uninstalled.
    m_boxes.clear();
    m_dataFolder.clear();
    SecretCipher::uninstall();
}

} // namespace vantle
