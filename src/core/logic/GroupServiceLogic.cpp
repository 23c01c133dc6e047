/*
 * Keeps group records in m_box and publishes them to GroupState sorted by the pinyinSortKey of
 * their names. Each successful write reloads the sorted list. Adds and updates then call
 * autoSyncCloud; deletes do not.
 */
#include "GroupServiceLogic.h"

#include "logic/AutoSync.h"
#include "util/Pinyin.h"

#include <algorithm>

namespace vantle {

GroupServiceLogic::GroupServiceLogic()
    : m_state(&Registry::instance().putNew<GroupState>()) {}

void GroupServiceLogic::onInit() {
    if (m_box.open())
        reload();
}

QList<GroupModelPtr> GroupServiceLogic::sortedByPinyin(QList<GroupModelPtr> groups) {
    // Each group's key is computed once here rather than on every comparison.
    QList<std::pair<QString, GroupModelPtr>> keyed;
    keyed.reserve(groups.size());
    for (GroupModelPtr &group : groups)
        keyed.append({pinyinSortKey(group->name), std::move(group)});
    // stable_sort keeps the store's order among groups with equal keys, so those groups stay in
    // the same order across reloads.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<GroupModelPtr> out;
    out.reserve(keyed.size());
    for (auto &[key, group] : keyed)
        out.append(std::move(group));
    return out;
}

void GroupServiceLogic::reload() {
    m_state->groups.set(sortedByPinyin(m_box.all()));
}

Result<void> GroupServiceLogic::addGroup(const GroupModelPtr &group) {
    if (auto put = m_box.put(group->id, group); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> GroupServiceLogic::updateGroup(const GroupModelPtr &group) {
    // The new version is the listed copy's version plus one. A group that is not listed keeps the
    // version it carries.
    if (GroupModelPtr listed = getGroupById(group->id))
        group->version = listed->version + 1;
    if (auto put = m_box.put(group->id, group); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> GroupServiceLogic::deleteGroup(const QString &id) {
    if (auto removed = m_box.remove(id); !removed)
        return removed;
    reload();
    return {};
}

GroupModelPtr GroupServiceLogic::getGroupById(const QString &id) const {
    return findById(m_state->groups.value(), id);
}

} // namespace vantle
