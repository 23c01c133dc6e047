#pragma once

// Room ui/sftp: includes only the rooms below it (ai, common, i18n, market, session, settings,
// term, theme); none of them includes it.

// The remote file browser of the side area (view 1): the path field with its buttons, and the
// session's listing, one row an entry (icon, name, size or "返回上一级", date). A click on a
// folder opens it; the secondary button opens the row's menu or, outside the rows, the folder's
// menu; create, rename and delete go through their dialogs. It follows the terminal's cd while
// the setting "sftp_auto_follow" is on. Files are uploaded from a file dialog or dropped from the
// desktop, downloaded into the download folder, and opened for editing; the transfer manager
// button shows the unfinished transfers on a red badge and opens the transfer panel.

#include <QListView>
#include <QPointer>
#include <QWidget>

#include <QFileDialog>
class QLabel;
class QLineEdit;
class QToolButton;

namespace vantle {

class FileListModel;
class SftpBrowser;
class TransferPanel;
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

    // Picks local files and uploads each into the current folder; the dialog, while open.
    void upLoadFile();
    QFileDialog *uploadDialog() const { return m_uploadDialog; }
    // Uploads local files into the current folder, each as a task of its own.
    void uploadFiles(const QStringList &paths);
    // A file's or folder's download into the download folder.
    void download(const QString &name, bool folder);
    // Opens a file for editing: mode 0 with the default program, 1 in the built-in editor.
    void editFile(const QString &name, int mode);
    // Shows or hides the transfer panel.
    void openDownloadManager();
    TransferPanel *transferPanel() const { return m_transferPanel; }
    // Whether the transfer panel is open (or opening); its own close button also closes it.
    bool transferPanelVisible() const;
    // The red figure on the transfer manager button; hidden without unfinished tasks.
    QLabel *badge() const { return m_badge; }
    QString downloadPath() const { return m_downloadPath; }

protected:
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyTheme();
    void handleClickPopUp(const FileItem &item, const QPoint &globalPos);
    void handleDefaultClickPopup(const QPoint &globalPos);
    void activate(const QModelIndex &index);
    void openFile(const FileItem &item);
    void followDirectory();
    void loadIfEmpty();
    void showProblem();
    void updateBadge();

    QPointer<QObject> m_binding;
    SftpBrowser *m_browser = nullptr;
    QLineEdit *m_path = nullptr;
    QList<QToolButton *> m_buttons;
    QLabel *m_problem = nullptr;
    QListView *m_list = nullptr;
    FileListModel *m_model = nullptr;
    QLabel *m_badge = nullptr;
    TransferPanel *m_transferPanel = nullptr;
    QPointer<QFileDialog> m_uploadDialog;
    QString m_downloadPath;
};

} // namespace vantle
