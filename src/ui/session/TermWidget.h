#pragma once

// The terminal of one pane: it shows the selected session of its pane in a terminal view with
// the program's look, lays a card over a disconnected session, reconnects on Enter, offers
// command tips while the user types, follows cd commands typed into the shell, and offers
// copy, paste, select-all and the assistant on a right click.

#include "TermModel.h"
#include "term/ShortcutCommand.h"
#include "term/TermView.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QVariantAnimation;

namespace vantle {

class TermState;
class TermTipList;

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
    QLabel *m_overlayIcon;
    QVariantAnimation *m_pulse;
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
