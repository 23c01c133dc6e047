/*
 * Creates the record services in the process-wide registry, one putNew call each, so that other
 * code can look them up there; the order of the calls below is the start-up order.
 */
#include "RecordServices.h"

#include "ActiveStatusServiceLogic.h"
#include "CertificateServiceLogic.h"
#include "CommandServiceLogic.h"
#include "ConfigServiceLogic.h"
#include "ForwardServiceLogic.h"
#include "GroupServiceLogic.h"
#include "HighlightServiceLogic.h"
#include "HostServiceLogic.h"
#include "NoteGroupsServiceLogic.h"
#include "NotesServiceLogic.h"
#include "UserServiceLogic.h"

namespace vantle {

void registerRecordServices() {
    Registry &registry = Registry::instance();
    // UserServiceLogic comes first; its constructor also puts a UserState into the same registry.
    registry.putNew<UserServiceLogic>();
    registry.putNew<ConfigServiceLogic>();
    registry.putNew<HostServiceLogic>();
    registry.putNew<GroupServiceLogic>();
    registry.putNew<CertificateServiceLogic>();
    registry.putNew<CommandServiceLogic>();
    registry.putNew<NotesServiceLogic>();
    registry.putNew<NoteGroupsServiceLogic>();
    registry.putNew<HighlightServiceLogic>();
    registry.putNew<ForwardServiceLogic>();
}

} // namespace vantle
