#pragma once

#include "logic/RecordBox.h"
#include "model/GroupModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

namespace vantle {

class GroupState : public QObject {
    Q_OBJECT
public:
    // Sorted by the pinyin of the names.
    Reactive<QList<GroupModelPtr>> groups;
};

// Host groups of the box "groups".
class GroupServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "groups";

    GroupServiceLogic();
    void onInit() override;
    GroupState &state() const { return *m_state; }

    QList<GroupModelPtr> allGroups() const { return m_box.all(); }
    Result<void> addGroup(const GroupModelPtr &group);
    Result<void> updateGroup(const GroupModelPtr &group);
    // Leaves the hosts of the group as they are.
    Result<void> deleteGroup(const QString &id);
    GroupModelPtr getGroupById(const QString &id) const;

    static QList<GroupModelPtr> sortedByPinyin(QList<GroupModelPtr> groups);

private:
    void reload();

    GroupState *m_state;
    RecordBox<GroupModel> m_box{QLatin1String(kBoxName)};
};

} // namespace vantle
