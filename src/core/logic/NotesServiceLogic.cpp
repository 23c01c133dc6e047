/*
 * Keeps notes in a box and publishes a list of them in NotesState. A full reload sorts the list
 * newest first, while the group and keyword fetches replace it with a filtered selection in key
 * order. Lookups by id search that published list, so after a filtered fetch only the shown notes
 * are found, and updateNote then keeps the version the note carries.
 */
#include "NotesServiceLogic.h"

#include "logic/AutoSync.h"

#include <algorithm>

namespace vantle {

NotesServiceLogic::NotesServiceLogic()
    : m_state(&Registry::instance().putNew<NotesState>()) {}

void NotesServiceLogic::onInit() {
    if (m_box.open())
        reload();
}

QList<NoteModelPtr> NotesServiceLogic::newestFirst(QList<NoteModelPtr> notes) {
    // The sort is stable, so notes with the same updatedAt keep key order.
    std::stable_sort(notes.begin(), notes.end(), [](const NoteModelPtr &a, const NoteModelPtr &b) {
        return a->updatedAt > b->updatedAt;
    });
    return notes;
}

void NotesServiceLogic::reload() {
    m_state->notes.set(newestFirst(m_box.all()));
}

Result<void> NotesServiceLogic::addNote(const NoteModelPtr &note) {
    if (auto put = m_box.put(note->id, note); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> NotesServiceLogic::updateNote(const NoteModelPtr &note) {
    // The version is raised only over a note in the published list; a note outside the current
    // filter keeps its own version.
    if (NoteModelPtr listed = getNoteById(note->id))
        note->version = listed->version + 1;
    if (auto put = m_box.put(note->id, note); !put)
        return put;
    reload();
    autoSyncCloud();
    return {};
}

Result<void> NotesServiceLogic::deleteNote(const QString &id) {
    if (auto removed = m_box.remove(id); !removed)
        return removed;
    reload();
    return {};
}

NoteModelPtr NotesServiceLogic::getNoteById(const QString &id) const {
    return findById(m_state->notes.value(), id);
}

void NotesServiceLogic::fetchNotesByGroupId(const QString &groupId) {
    if (groupId.isEmpty() || groupId == QLatin1String("all")) {
        reload();
        return;
    }
    const QList<NoteModelPtr> all = m_box.all();
    // An empty or unopened box leaves the current list as it is instead of publishing an empty
    // selection.
    if (all.isEmpty())
        return;
    QList<NoteModelPtr> selected;
    for (const NoteModelPtr &note : all)
        if (note->groupId == groupId)
            selected.append(note);
    m_state->notes.set(selected);
}

void NotesServiceLogic::fetchNotesByKeyword(const QString &keyword) {
    if (keyword.isEmpty()) {
        // Opening here lets an empty keyword retry a box that failed to open at start. If it fails
        // again, the list is left as it was.
        if (m_box.open())
            reload();
        return;
    }
    QList<NoteModelPtr> selected;
    // Matching is case-sensitive, and the selection stays in key order rather than newest first.
    for (const NoteModelPtr &note : m_box.all())
        if (note->title.contains(keyword) || note->plainText.contains(keyword))
            selected.append(note);
    m_state->notes.set(selected);
}

} // namespace vantle
