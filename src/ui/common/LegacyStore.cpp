#include "LegacyStore.h"

#include "common/Widgets.h"
#include "logic/HostStorage.h"
#include "registry/Registry.h"
#include "util/Notifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vantle {

void runLegacyImport(QWidget *anchor) {
    auto &storage = Registry::instance().putNew<HostStorage>();
    if (storage.importedStore())
        offerLegacyStoreRemoval(storage.storePath(), anchor);
}

NewDialog *offerLegacyStoreRemoval(const QString &path, QWidget *anchor) {
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return askQuestion(
        QStringLiteral("旧版数据已导入"),
        QStringLiteral("旧版本的数据文件仍保存在:\n%1\n其中的密码和私钥未加密，导入后不再需要。"
                       "是否删除该文件?")
            .arg(shown),
        anchor,
        [path] {
            // Only the store's own file: a link goes, not what it points to; a folder or a
            // device put in its place is left alone.
            const QFileInfo info(path);
            if (!info.isSymLink() && !info.isFile())
                return;
            if (QFile file(path); !file.remove())
                showToastFlat(QStringLiteral("删除失败"), file.errorString(),
                              QStringLiteral("error"));
            else
                showToastFlat(QStringLiteral("已删除"), QStringLiteral("旧版数据文件已删除"),
                              QStringLiteral("success"));
        },
        true, QStringLiteral("删除"), nullptr, QStringLiteral("legacyStoreQuestion"));
}

} // namespace vantle
