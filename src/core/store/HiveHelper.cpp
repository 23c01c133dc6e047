#include "HiveHelper.h"

#include "crypto/SecretCipher.h"
#include "crypto/StoreKey.h"
#include "model/RecordLayouts.h"
#include "util/Console.h"

#include <QDir>
#include <QStandardPaths>

namespace vantle {

HiveHelper &HiveHelper::instance() {
    static HiveHelper helper;
    return helper;
}

QString HiveHelper::documentsDataFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    return QDir(documents).filePath(QLatin1String(kDataFolderName));
}

QCoro::Task<Result<void>> HiveHelper::initHive() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    consoleLine(QStringLiteral("持久化文件目录: ") + documents);
    const QString folder = QDir(documents).filePath(QLatin1String(kDataFolderName));
    if (!QDir().mkpath(folder))
        co_return fail(QStringLiteral("Cannot create the data folder %1.").arg(folder));
    Result<QByteArray> key = co_await StoreKey::obtain(folder);
    if (!key)
        co_return fail(key.error());
    co_return initAt(folder, *key);
}

Result<void> HiveHelper::initAt(const QString &dataFolder, const QByteArray &storeKey) {
    if (!QDir().mkpath(dataFolder))
        return fail(QStringLiteral("Cannot create the data folder %1.").arg(dataFolder));
    if (storeKey.size() != SecretCipher::kKeySize)
        return fail(QStringLiteral("The store key has the wrong size."));
    SecretCipher::install(storeKey);
    registerRecordLayouts(m_types);
    m_dataFolder = dataFolder;
    return {};
}

Result<Box *> HiveHelper::openBox(const QString &name) {
    const QString key = name.toLower();
    if (auto it = m_boxes.constFind(key); it != m_boxes.constEnd())
        return it->get();
    if (m_dataFolder.isEmpty())
        return fail(QStringLiteral("The store is not initialised."));
    auto opened = Box::open(m_dataFolder, key, &m_types);
    if (!opened)
        return fail(opened.error());
    Box *box = opened->get();
    m_boxes.insert(key, std::shared_ptr<Box>(std::move(*opened)));
    return box;
}

bool HiveHelper::isBoxOpen(const QString &name) const {
    return m_boxes.contains(name.toLower());
}

void HiveHelper::reset() {
    m_boxes.clear();
    m_dataFolder.clear();
    SecretCipher::uninstall();
}

} // namespace vantle
