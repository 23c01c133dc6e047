#pragma once

// Room ui/notes: includes only the rooms below it (ai, common, i18n, market, session, settings,
// term, theme); none of them includes it.

// The notes page: a grid of note cards with a search field and a group selector, and the two
// editors (rich text and Markdown) shown in place of the grid while a note is open.

#include "model/NoteModel.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QTextBrowser;
class QTextEdit;
class QsciScintilla;

namespace vantle {

class NewDialog;
class NotesLogic;

// The title bar of both editors: a back arrow and the note's title.
class NoteTitleBar : public QWidget {
    Q_OBJECT
public:
    NoteTitleBar(const QString &title, QWidget *parent);
    QLineEdit *titleField() const { return m_title; }

Q_SIGNALS:
    void backRequested();

private:
    QLineEdit *m_title;
};

// What both editors share: the note being edited (a copy, stored only by a save) and the save
// on leaving.
class NoteEditorBase : public QWidget {
    Q_OBJECT
public:
    NoteEditorBase(const NoteModelPtr &note, QWidget *parent);
    const NoteModelPtr &note() const { return m_note; }
    NoteTitleBar *titleBar() const { return m_titleBar; }
    // Stores the note with the editor's content; false (with a toast) when the store refused it.
    bool save();
    // Stores the note when it is new or differs from what is stored.
    void saveIfChanged();
    // Saves and goes back to the grid; stays when the save failed.
    void leave();
    // The content could not be read: nothing is ever saved over it.
    bool readOnly() const { return m_readOnly; }

protected:
    virtual void fillNote(NoteModel &note) const = 0;
    virtual bool changed() const = 0;
    void hideEvent(QHideEvent *event) override;

    NoteModelPtr m_note;
    NoteTitleBar *m_titleBar;
    bool m_readOnly = false;
    bool m_stored = false;
    QString m_storedTitle;
};

class NoteEditorPage : public NoteEditorBase {
    Q_OBJECT
public:
    NoteEditorPage(const NoteModelPtr &note, QWidget *parent = nullptr);
    QTextEdit *editor() const { return m_editor; }
    QLabel *damageNotice() const { return m_damage; }

protected:
    void fillNote(NoteModel &note) const override;
    bool changed() const override;

private:
    QWidget *toolbar();

    QTextEdit *m_editor;
    QLabel *m_damage = nullptr;
};

class NoteEditorMarkdownPage : public NoteEditorBase {
    Q_OBJECT
public:
    NoteEditorMarkdownPage(const NoteModelPtr &note, QWidget *parent = nullptr);
    QsciScintilla *editor() const { return m_editor; }
    QTextBrowser *preview() const { return m_preview; }

protected:
    void fillNote(NoteModel &note) const override;
    bool changed() const override;

private:
    void render();

    QsciScintilla *m_editor;
    QTextBrowser *m_preview;
    bool m_renderPending = false;
};

class NotesPage : public QWidget {
    Q_OBJECT
public:
    explicit NotesPage(QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    QComboBox *groupSelector() const { return m_groups; }
    // The cards now shown, the new-note card first.
    QList<QWidget *> cards() const;
    QWidget *currentEditor() const { return m_editor; }
    const QString &hoveredCard() const { return m_hoveredCard; }

    void openNoteOptions(const NoteModelPtr &note);
    void openNewNoteSheet();
    NewDialog *addGroupDialog();
    NewDialog *groupManagerDialog();
    NewDialog *changeGroupDialog(const NoteModelPtr &note);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildSoon();
    void rebuild();
    void placeCards();
    void showEditorOrGrid();
    void fillGroups();
    QWidget *noteCard(const NoteModelPtr &note);
    QWidget *newNoteCard();
    void setHovered(const QString &id);

    NotesLogic &m_logic;
    QStackedWidget *m_stack;
    QWidget *m_gridPage;
    QLineEdit *m_search;
    QComboBox *m_groups;
    QScrollArea *m_scroll;
    QWidget *m_grid;
    QList<QWidget *> m_cards;
    QPointer<QWidget> m_editor;
    QString m_hoveredCard;
    bool m_rebuildPending = false;
};

// ":name:" short codes replaced by their emoji, outside code.
QString replaceEmojiShortCodes(const QString &markdown);

} // namespace vantle
