#pragma once

// The controller of the notes page and its editors, with the view state they share.

#include "logic/NoteGroupsServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

namespace vantle {

class NotesViewState : public QObject {
    Q_OBJECT
public:
    // The group chosen in the selector ("all" or "" for every note), given to new notes.
    Reactive<QString> selectedGroupId{QString()};
    // The search text, applied again after every save and delete.
    Reactive<QString> searchKeyword{QString()};
    Reactive<NoteModelPtr> currentNote;
    Reactive<bool> editing{false};
};

class NotesLogic : public Controller {
    Q_OBJECT
public:
    NotesLogic();
    NotesViewState &state() const { return *m_state; }
    NotesServiceLogic &notes() const { return *m_notes; }
    NoteGroupsServiceLogic &groups() const { return *m_groups; }

    // The stored note with this id, whether or not the list shows it now.
    NoteModelPtr storedNote(const QString &id) const;

    void openEditor(const NoteModelPtr &note);
    void closeEditor();
    // A new note of the type (0 rich text, 1 Markdown) in the selected group; not stored.
    NoteModelPtr createNewNote(int type) const;
    // Stores the note (adding it when new) and shows the list again with the current selection.
    Result<void> updateNote(const NoteModelPtr &note);
    Result<void> deleteNote(const QString &id);
    // Keeps the keyword and lists the notes it finds within the selected group.
    void searchNotes(const QString &keyword);
    // Keeps the group and lists its notes that hold the current keyword.
    void filterNotesByGroup(const QString &groupId);
    // Lists the notes of the selected group that hold the current keyword.
    void refresh();

private:
    NotesViewState *m_state;
    NotesServiceLogic *m_notes;
    NoteGroupsServiceLogic *m_groups;
};

} // namespace vantle
