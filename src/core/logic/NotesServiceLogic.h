#pragma once

#include "logic/RecordBox.h"
#include "model/NoteModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

namespace vantle {

class NotesState : public QObject {
    Q_OBJECT
public:
    Reactive<QList<NoteModelPtr>> notes;
};

// Notes of the box "notes"; a full reload lists them newest first.
class NotesServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "notes";

    NotesServiceLogic();
    void onInit() override;
    NotesState &state() const { return *m_state; }

    // Every stored note, whatever group or search the list shows now.
    QList<NoteModelPtr> allNotes() const { return m_box.all(); }
    Result<void> addNote(const NoteModelPtr &note);
    Result<void> updateNote(const NoteModelPtr &note);
    Result<void> deleteNote(const QString &id);
    NoteModelPtr getNoteById(const QString &id) const;
    // Empty or "all": every note, newest first; else the group's notes in key order.
    void fetchNotesByGroupId(const QString &groupId);
    // Empty: every note, newest first; else notes whose title or plain text contains it.
    void fetchNotesByKeyword(const QString &keyword);

    static QList<NoteModelPtr> newestFirst(QList<NoteModelPtr> notes);

private:
    void reload();

    NotesState *m_state;
    RecordBox<NoteModel> m_box{QLatin1String(kBoxName)};
};

} // namespace vantle
