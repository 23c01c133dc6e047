#pragma once

// Room ui/commands: includes only the rooms below it (ai, common, i18n, market, session, settings,
// term, theme); none of them includes it.

// The saved commands of the terminal page's side panel: groups and commands, the send dialog
// that fills in a command's parameters, and the dialog that adds and edits commands and groups.

#include <QDialog>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace vantle {

class NewDialog;
class Terminal;

class CommandPage : public QWidget {
    Q_OBJECT
public:
    explicit CommandPage(QWidget *parent = nullptr);
    // Rebuilds the rows from the groups and the commands (after this event: a row's own click
    // may be what changed them).
    void rebuildSoon();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    int emptyTopMargin() const;
    QWidget *row(const QString &title, const QString &subtitle, bool folder);

    QVBoxLayout *m_rows;
    QWidget *m_content = nullptr;
    bool m_rebuildPending = false;
    bool m_rightPressed = false;
};

// The send dialog: the command's text with its parameters filled in live.
class UseCommand : public QWidget {
    Q_OBJECT
public:
    explicit UseCommand(QWidget *parent = nullptr);
    QPlainTextEdit *editor() const { return m_editor; }
    QList<QLineEdit *> inputs() const { return m_inputs; }
    // Pastes the editor's text into the terminals: the current one, or every session's.
    bool sendToCurrent();
    void sendToAll();

Q_SIGNALS:
    void done();

private:
    QPlainTextEdit *m_editor;
    QList<QLineEdit *> m_inputs;
};

// The command form: name, group, the command's text and its parameters.
class CommandInfo : public QWidget {
    Q_OBJECT
public:
    explicit CommandInfo(QWidget *parent = nullptr);
    void save();
    QLineEdit *nameField() const { return m_name; }
    QComboBox *groupField() const { return m_group; }
    QPlainTextEdit *codeField() const { return m_code; }
    QStringList chips() const;

Q_SIGNALS:
    void done();

private:
    void showChips();

    QLineEdit *m_name;
    QLabel *m_nameMessage;
    QComboBox *m_group;
    QPlainTextEdit *m_code;
    QWidget *m_chipBox;
    QWidget *m_chipHolder;
};

// The group manager: one row per command group, to rename or delete, and a new group.
class CommandGroup : public QWidget {
    Q_OBJECT
public:
    explicit CommandGroup(QWidget *parent = nullptr);

private:
    void rebuildGroups();

    QVBoxLayout *m_groupRows;
};

// The dialog with "添加命令" (the form) and "分组管理" (the group manager).
class AddCommand : public QWidget {
    Q_OBJECT
public:
    explicit AddCommand(QWidget *parent = nullptr);
    CommandInfo *form() const { return m_info; }
    void save() { m_info->save(); }
    QLineEdit *nameField() const { return m_info->nameField(); }
    QComboBox *groupField() const { return m_info->groupField(); }
    QPlainTextEdit *codeField() const { return m_info->codeField(); }
    QStringList chips() const { return m_info->chips(); }

Q_SIGNALS:
    void done();

private:
    void showTab();

    CommandInfo *m_info;
    CommandGroup *m_groups;
};

// Sends text as typed input to one terminal: a pasted body, then Enter as a key of its own.
void sendCommandText(Terminal *terminal, const QString &text);

NewDialog *openUseCommand(QWidget *anchor);
NewDialog *openAddCommand(QWidget *anchor);
// The group dialog: adds a group, or renames the given one.
NewDialog *openCommandGroupDialog(const QString &groupId, QWidget *anchor);

} // namespace vantle
