#pragma once

// The terminal of one pane: it shows the selected session of its pane in a terminal view with
// the program's look, lays a card over a disconnected session, reconnects on Enter, follows cd
// commands typed into the shell, and offers copy, paste, select-all and the assistant on a
// right click.

#include "TermModel.h"
#include "term/TermView.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QVariantAnimation;

namespace vantle {

class TermState;

class TermWidget : public QWidget {
    Q_OBJECT
public:
    // pane 0 shows the main pane's selected session, 1 the right pane's.
    explicit TermWidget(int pane, QWidget *parent = nullptr);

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
};

} // namespace vantle
