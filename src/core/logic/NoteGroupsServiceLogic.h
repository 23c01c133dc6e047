#pragma once

#include "logic/RecordBox.h"
#include "model/NoteGroupModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

namespace vantle {

class NoteGroupsState : public QObject {
    Q_OBJECT
public:
    Reactive<QList<NoteGroupModelPtr>> noteGroups;
};

// Note groups of the box "note_groups", in key order.
class NoteGroupsServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "note_groups";

    NoteGroupsServiceLogic();
    void onInit() override;
    NoteGroupsState &state() const { return *m_state; }

    QList<NoteGroupModelPtr> allGroups() const { return m_box.all(); }
    Result<void> addGroup(const NoteGroupModelPtr &group);
    Result<void> updateGroup(const NoteGroupModelPtr &group);
    // Leaves the notes of the group as they are.
    Result<void> deleteGroup(const QString &id);
    NoteGroupModelPtr getGroupById(const QString &id) const;

private:
    void reload();

    NoteGroupsState *m_state;
    RecordBox<NoteGroupModel> m_box{QLatin1String(kBoxName)};
};

} // namespace vantle
