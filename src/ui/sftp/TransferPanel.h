#pragma once

// The transfer panel of a file browser: a frosted panel that slides up from the browser's
// bottom edge with every task of the workspace, one row each (name, type, kilobytes, speed,
// bar, and its buttons: pause or resume an upload, open the download folder, cancel), a count,
// and a button that clears the finished tasks.

#include "common/BlurPanel.h"

#include <QPointer>

class QLabel;
class QPropertyAnimation;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vantle {

class FileManager;

class TransferPanel : public BlurPanel {
    Q_OBJECT
public:
    static constexpr int kHeight = 600;

    explicit TransferPanel(QWidget *parent);

    // Slides in or out; hidden it sits below the parent's bottom edge.
    void setOpen(bool open);
    bool isOpen() const { return m_open; }
    // Follows the parent's size.
    void place();

    QLabel *countLabel() const { return m_count; }
    QToolButton *clearButton() const { return m_clear; }
    QToolButton *closeButton() const { return m_close; }
    // The row of a task, for tests and the user's clicks.
    QWidget *rowOf(const FileManager *task) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildSoon();
    void rebuild();
    void applyTheme();

    bool m_open = false;
    QLabel *m_count;
    QToolButton *m_clear;
    QToolButton *m_close;
    QScrollArea *m_scroll;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QPropertyAnimation *m_slide;
    bool m_rebuildQueued = false;
};

} // namespace vantle
