#pragma once

#include "logic/RecordBox.h"
#include "model/HostModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

namespace vantle {

class HostState : public QObject {
    Q_OBJECT
public:
    Reactive<QList<HostModelPtr>> hosts;
};

// The saved hosts of the box "hosts", in key order.
class HostServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "hosts";

    HostServiceLogic();
    void onInit() override;
    HostState &state() const { return *m_state; }

    // Every stored host, whatever the list shows now.
    QList<HostModelPtr> allHosts() const { return m_box.all(); }
    Result<void> addHost(const HostModelPtr &host);
    // Raises the version over the listed host of the same id; does not start the sync.
    Result<void> updateHost(const HostModelPtr &host);
    Result<void> deleteHost(const QString &id);
    HostModelPtr getHostById(const QString &id) const;
    // Hosts of a group (empty: all) whose name, address or remark contains the keyword
    // (empty: any), sorted by order; changes no state.
    QList<HostModelPtr> fetchHostByGroupIdAndKeyword(const QString &groupId,
                                                     const QString &keyword) const;

private:
    void reload();

    HostState *m_state;
    RecordBox<HostModel> m_box{QLatin1String(kBoxName)};
};

} // namespace vantle
