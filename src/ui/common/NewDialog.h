#pragma once

#include <QPointer>
#include <QWidget>

namespace vantle {

class BlurPanel;

// The shared dialog: a transparent layer over the whole window that a click outside the
// content closes, with the content in a blurred panel of the given width.
class NewDialog : public QWidget {
    Q_OBJECT
public:
    NewDialog(QWidget *window, QWidget *content, int width);

    QWidget *content() const { return m_content; }
    BlurPanel *panel() const { return m_panel; }

public Q_SLOTS:
    void close();

Q_SIGNALS:
    void closed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QPointer<QWidget> m_content;
    // Where the keyboard was before the dialog opened: it goes back there when the dialog closes.
    QPointer<QWidget> m_previousFocus;
    BlurPanel *m_panel;
    int m_width;
};

// Opens the dialog over the window of anchor (or the active window); the content is owned by
// the dialog, which deletes itself when closed.
NewDialog *showNewDialog(QWidget *content, int width, QWidget *anchor = nullptr);

} // namespace vantle
