// Bytes in the earlier version's store file, imported at start as the program does: the file is
// written where the import looks for it and HostStorage runs on a real store in a temporary
// home, with the setting that says the import ran cleared before each run. The import must take
// the records it can read, skip the rest with a message and never crash; any sanitizer finding
// is a bug. The records a run imported and the error log it wrote are deleted after it.

#include "FuzzStore.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/HostStorage.h"
#include "util/ErrorLog.h"

#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace vantle;

namespace {
std::unique_ptr<fuzz::RecordBaseline> s_baseline;

void write(const QString &path, const char *data, size_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(data, qint64(size)) != qint64(size))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpStore(argc, argv);
    s_baseline = std::make_unique<fuzz::RecordBaseline>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const QString storePath = HostStorage::defaultStorePath();
    static const QString errorLog =
        QDir(HiveHelper::documentsDataFolder()).filePath(QLatin1String(kErrorLogName));
    write(storePath, reinterpret_cast<const char *>(data), size);
    auto &configs = Registry::instance().find<ConfigServiceLogic>();
    (void)configs.updateConfig(QLatin1String(HostStorage::kDoneSetting), BoxValue(false));
    {
        HostStorage storage(storePath);
        storage.onInit();
    }
    s_baseline->removeAdded();
    QFile::remove(errorLog);
    return 0;
}
