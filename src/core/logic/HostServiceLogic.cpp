/*
 * Keeps saved hosts in a box and mirrors the whole box into HostState after each successful write.
 * Lookups by id go through that mirrored list, while the filtered fetch reads the box directly.
 * Only adding a host starts the cloud sync.
 */
#include "HostServiceLogic.h"

#include "logic/AutoSync.h"

#include <algorithm>

namespace vantle {

HostServiceLogic::HostServiceLogic()
    : m_state(&Registry::instance().putNew<HostState>()) {}

void HostServiceLogic::onInit() {
    if (m_box.open())
        reload();
}

void HostServiceLogic::reload() {
    m_state->hosts.set(m_box.all());
}

Result<void> HostServiceLogic::addHost(const HostModelPtr &host) {
    if (auto put = m_box.put(host->id, host); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> HostServiceLogic::updateHost(const HostModelPtr &host) {
    // The listed copy is the state from the last reload. A host that is not listed keeps the
    // version it carries.
    if (HostModelPtr listed = getHostById(host->id))
        host->version = listed->version + 1;
    if (auto put = m_box.put(host->id, host); !put)
        return put;
    reload();
    return {};
}

Result<void> HostServiceLogic::deleteHost(const QString &id) {
    if (auto removed = m_box.remove(id); !removed)
        return removed;
    reload();
    return {};
}

HostModelPtr HostServiceLogic::getHostById(const QString &id) const {
    return findById(m_state->hosts.value(), id);
}

QList<HostModelPtr> HostServiceLogic::fetchHostByGroupIdAndKeyword(const QString &groupId,
                                                                   const QString &keyword) const {
    QList<HostModelPtr> kept;
    for (const HostModelPtr &host : m_box.all()) {
        const bool inGroup = groupId.isEmpty() || host->groupId == groupId;
        // QString::contains compares case-sensitively, so "Web" does not match a host named
        // "web01".
        const bool matches = keyword.isEmpty() || host->name.contains(keyword) ||
                             host->ipAddress.contains(keyword) ||
                             (host->remark && host->remark->contains(keyword));
        if (inGroup && matches)
            kept.append(host);
    }
    // The sort is stable. A host without an order counts as 0, and equal orders keep key order:
    // orders {2, none, 1} come out as none, 1, 2.
    std::stable_sort(kept.begin(), kept.end(), [](const HostModelPtr &a, const HostModelPtr &b) {
        return a->order.value_or(0) < b->order.value_or(0);
    });
    return kept;
}

} // namespace vantle
