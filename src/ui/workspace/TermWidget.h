#pragma once

// The terminal of one pane: it shows the selected session of its pane in a terminal view with
// the program's look, lays a card over a disconnected session, reconnects on Enter, offers
// command tips while the user types, follows cd commands typed into the shell, and offers
// copy, paste, select-all and the assistant on a right click.

#include "session/TermModel.h"
#include "term/ShortcutCommand.h"
#include "term/TermView.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace vantle {

class TermState;
class TermTipList;

// An icon that fades out and in again (500 ms each way) while it is visible. The fade is a few
// pre-drawn frames at a modest rate, each repainting only the icon, so an idle disconnected tab
// costs next to nothing.
class PulsingIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHalfPeriodMs = 500;
    static constexpr int kStepsPerHalf = 5;

    PulsingIcon(const QPixmap &pixmap, QWidget *parent = nullptr);
    bool isPulsing() const { return m_timer.isActive(); }
    double opacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QList<QPixmap> m_frames; // opacity 1 down to 0.35
    int m_step = 0;          // 0 .. 2 * kStepsPerHalf - 1: fading out, then in
    QTimer m_timer;
};

class TermWidget : public QWidget {
    Q_OBJECT
public:
    // pane 0 shows the main pane's selected session, 1 the right pane's.
    explicit TermWidget(int pane, QWidget *parent = nullptr);
    ~TermWidget() override;

    TermView *view() const { return m_view; }
    TermModel *shownSession() const { return m_shown; }
    double fontSize() const { return m_fontSize; }

    // The key hook of the view: true consumes the key.
    bool handleKeyEvent(QKeyEvent *event);
    void processCommand(const QString &line);
    QCoro::Task<void> updateCurrentDirectory(QString target);
    // The directory a cd target leads to from a directory, before the server is asked.
    static QString resolveDirectory(const QString &current, const QString &target,
                                    const QString &home);
    void rightClick(const QPointF &position);
    // What a key binding does to this pane's session.
    void runIntent(int intent);
    void pasteClipboard();
    void selectScreen();

    // Command tips.
    // Called with each text typed or committed by an input method, before the terminal gets it.
    void tipInput(const QString &text, const QRect &caretGlobal);
    void filterTips();
    void hideTips();
    void resetTips();
    void insertTip(ShortcutCommand *tip);
    const QString &inputCommand() const { return m_inputCommand; }
    const std::vector<ShortcutCommand *> &filteredCommands() const { return m_filtered; }
    int selectedIndex() const { return m_selectedIndex; }
    // The tip list while it is shown, else nullptr.
    TermTipList *tipList() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void applyLook();
    void updateOverlay();

    int m_pane;
    TermState *m_state;
    TermView *m_view;
    QPointer<TermModel> m_shown;
    QWidget *m_overlay;
    PulsingIcon *m_overlayIcon;
    double m_fontSize = 16;
    QMetaObject::Connection m_statusConnection;
    QString m_home; // the remote home folder, asked once per session when needed
    QString m_inputCommand;
    std::vector<ShortcutCommand *> m_filtered;
    int m_selectedIndex = -1;
    QPointer<TermTipList> m_tipList;
    QRect m_caret; // the last caret rectangle, in global coordinates
};

} // namespace vantle
