// A decrypted cloud backup as a broken or hostile service (or another installation) could hand
// it back, merged into a real store: the text is read with the bounded JSON reader as a restore
// reads it, and an object goes through cloud_backup::updateLocalData with the record services
// registered on a data folder in a temporary home. The merge must store what it can and give a
// failure value that says why for the rest, and what it stored must make a backup again; any
// crash or sanitizer finding is a bug. Every record a run added is deleted after it.

#include "FuzzStore.h"
#include "logic/CloudBackup.h"
#include "util/BoundedJson.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace vantle;

namespace {
std::unique_ptr<fuzz::RecordBaseline> s_baseline;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    fuzz::setUpStore(argc, argv);
    s_baseline = std::make_unique<fuzz::RecordBaseline>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const Json backup = parseBoundedJson<Json>(text, text + size);
    if (backup.is_discarded())
        return 0;
    const Result<void> merged = cloud_backup::updateLocalData(backup);
    if (!merged.ok() && merged.error().isEmpty())
        std::abort(); // a failure says why
    cloud_backup::Counts counts;
    (void)cloud_backup::plainText(&counts);
    s_baseline->removeAdded();
    return 0;
}
