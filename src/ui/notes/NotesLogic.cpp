/*
 * Holds the notes page's shared view state (selected group, search keyword, current note, editing
 * flag) and turns it into the note list the notes service publishes. Saves and deletes go to the
 * service, and then refresh runs, so the list always reflects the current keyword and group.
 * refresh is the one place where those two filters combine.
 */
#include "NotesLogic.h"

#include <QDateTime>
#include <QUuid>

namespace vantle {

namespace {
// The empty string and "all" both mean no group filter. The state starts empty, and the page's
// selector stores "all".
bool isAllGroups(const QString &groupId) {
    return groupId.isEmpty() || groupId == QLatin1String("all");
}
} // namespace

NotesLogic::NotesLogic()
    : m_state(&Registry::instance().putNew<NotesViewState>()),
      m_notes(&Registry::instance().putNew<NotesServiceLogic>()),
      m_groups(&Registry::instance().putNew<NoteGroupsServiceLogic>()) {}

// Scans allNotes rather than the filtered list, so notes hidden by the search or group are still
// found. Returns nullptr when no id matches.
NoteModelPtr NotesLogic::storedNote(const QString &id) const {
    for (const NoteModelPtr &note : m_notes->allNotes())
        if (note->id == id)
            return note;
    return nullptr;
}

void NotesLogic::openEditor(const NoteModelPtr &note) {
    m_state->currentNote.set(note);
    m_state->editing.set(true);
}

void NotesLogic::closeEditor() { m_state->editing.set(false); }

NoteModelPtr NotesLogic::createNewNote(int type) const {
    auto note = std::make_shared<NoteModel>();
    note->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    note->title = QStringLiteral("新建笔记");
    note->content = QString();
    note->plainText = QString();
    note->createdAt = QDateTime::currentDateTime();
    note->updatedAt = note->createdAt;
    note->groupId = m_state->selectedGroupId();
    note->syncStatus = 0;
    note->version = 0;
    note->type = type;
    return note;
}

// refresh runs even when the store fails. The list is reloaded either way, and the failure still
// reaches the caller.
Result<void> NotesLogic::updateNote(const NoteModelPtr &note) {
    Result<void> stored = m_notes->updateNote(note);
    refresh();
    return stored;
}

Result<void> NotesLogic::deleteNote(const QString &id) {
    Result<void> removed = m_notes->deleteNote(id);
    refresh();
    return removed;
}

void NotesLogic::searchNotes(const QString &keyword) {
    m_state->searchKeyword.set(keyword);
    refresh();
}

void NotesLogic::filterNotesByGroup(const QString &groupId) {
    m_state->selectedGroupId.set(groupId);
    refresh();
}

void NotesLogic::refresh() {
    const QString keyword = m_state->searchKeyword();
    const QString groupId = m_state->selectedGroupId();
    if (keyword.isEmpty()) {
        m_notes->fetchNotesByGroupId(isAllGroups(groupId) ? QString() : groupId);
        return;
    }
    m_notes->fetchNotesByKeyword(keyword);
    if (isAllGroups(groupId))
        return;
    // Narrows the keyword results to the selected group. For example, with keyword "plan" and
    // group "g1", any found note whose groupId is not "g1" is dropped, and the shorter list is set
    // back into the service state.
    QList<NoteModelPtr> shown = m_notes->state().notes();
    shown.removeIf([&groupId](const NoteModelPtr &note) { return note->groupId != groupId; });
    m_notes->state().notes.set(shown);
}

} // namespace vantle
