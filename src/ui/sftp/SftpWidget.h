#pragma once

// The remote file browser of the side area (view 1): the path field with its buttons, and the
// session's listing, one row an entry (icon, name, size or "返回上一级", date). A click on a
// folder opens it; the secondary button opens the row's menu or, outside the rows, the folder's
// menu; create, rename and delete go through their dialogs. It follows the terminal's cd while
// the setting "sftp_auto_follow" is on.

#include <QListView>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace vantle {

class FileListModel;
class SftpBrowser;
class TermModel;
struct FileItem;

class SftpWidget : public QWidget {
    Q_OBJECT
public:
    explicit SftpWidget(QWidget *parent = nullptr);
    void setSession(TermModel *session);
    TermModel *session() const;
    SftpBrowser *browser() const { return m_browser; }

    QLineEdit *pathField() const { return m_path; }
    // Why the folder could not be listed; hidden while it could.
    QLabel *problem() const { return m_problem; }
    QListView *list() const { return m_list; }
    QToolButton *button(const QString &tip) const;
    // The screen rectangle of an entry's row in the list's viewport, for clicks.
    QRect rowRect(const QString &name) const;

    // The dialogs, opened over the window as the menus open them.
    void createFolder();
    void rename(const QString &name);
    void removes(const QString &name, bool folder);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyTheme();
    void showRowMenu(const FileItem &item, const QPoint &globalPos);
    void showFolderMenu(const QPoint &globalPos);
    void activate(const QModelIndex &index);
    void followDirectory();
    void loadIfEmpty();
    void showProblem();

    QPointer<QObject> m_binding;
    SftpBrowser *m_browser = nullptr;
    QLineEdit *m_path = nullptr;
    QList<QToolButton *> m_buttons;
    QLabel *m_problem = nullptr;
    QListView *m_list = nullptr;
    FileListModel *m_model = nullptr;
};

} // namespace vantle
