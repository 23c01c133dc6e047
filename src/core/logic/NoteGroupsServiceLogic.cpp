/*
 * Keeps note groups in a box and mirrors the whole box into NoteGroupsState after each successful
 * write. Adding and updating start the cloud sync, but deleting does not. An update sets the
 * version one above the listed group with the same id, and a group that is not listed keeps its
 * own version.
 */
#include "NoteGroupsServiceLogic.h"

#include "logic/AutoSync.h"

namespace vantle {

NoteGroupsServiceLogic::NoteGroupsServiceLogic()
    : m_state(&Registry::instance().putNew<NoteGroupsState>()) {}

void NoteGroupsServiceLogic::onInit() {
    if (m_box.open())
        reload();
}

void NoteGroupsServiceLogic::reload() {
    m_state->noteGroups.set(m_box.all());
}

Result<void> NoteGroupsServiceLogic::addGroup(const NoteGroupModelPtr &group) {
    if (auto put = m_box.put(group->id, group); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> NoteGroupsServiceLogic::updateGroup(const NoteGroupModelPtr &group) {
    if (NoteGroupModelPtr listed = getGroupById(group->id))
        group->version = listed->version + 1;
    if (auto put = m_box.put(group->id, group); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> NoteGroupsServiceLogic::deleteGroup(const QString &id) {
    if (auto removed = m_box.remove(id); !removed)
        return removed;
    reload();
    return {};
}

NoteGroupModelPtr NoteGroupsServiceLogic::getGroupById(const QString &id) const {
    return findById(m_state->noteGroups.value(), id);
}

} // namespace vantle
