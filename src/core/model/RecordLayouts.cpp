/*
 * Registers every record kind with the TypeRegistry in one call, so the store can write and read
 * each kind through the layout that kind defines under its type number.
 */
#include "RecordLayouts.h"

#include "ActiveStatusModel.h"
#include "CertificateModel.h"
#include "CommandGroupModel.h"
#include "CommandModel.h"
#include "ConfigItem.h"
#include "ConfigOption.h"
#include "ForwardModel.h"
#include "GroupModel.h"
#include "HighlightModel.h"
#include "HostModel.h"
#include "NoteGroupModel.h"
#include "NoteModel.h"
#include "UserModel.h"

namespace vantle {

// A new record kind needs its own add<T>() line here, and its header included above.
void registerRecordLayouts(TypeRegistry &types) {
    types.add<HostModel>();
    types.add<GroupModel>();
    types.add<CertificateModel>();
    types.add<UserModel>();
    types.add<CommandModel>();
    types.add<ConfigItem>();
    types.add<ConfigOption>();
    types.add<CommandGroupModel>();
    types.add<ActiveStatusModel>();
    types.add<HighlightModel>();
    types.add<NoteGroupModel>();
    types.add<NoteModel>();
    types.add<ForwardModel>();
}

} // namespace vantle
