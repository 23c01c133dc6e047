#pragma once

// Room ui/shell: includes only the rooms below it (account, ai, commands, common, hosts, i18n,
// market, notes, session, settings, sftp, term, theme, tunnels); none of them includes it.

// The program's window: frameless, with its own caption buttons, a strip along the top that
// moves the window, edges that resize it, and a confirmation before it closes.

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vantle {

class IndexPage;
class ToastHost;
class NewDialog;

class CaptionButtons : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 138;
    static constexpr int kHeight = 30;
    explicit CaptionButtons(QWidget *window);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int buttonAt(const QPoint &pos) const;
    int m_hovered = -1;
};

class HomePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDragStrip = 54;
    static constexpr int kResizeEdge = 8;
    static constexpr QSize kStartSize{1300, 800};
    static constexpr QSize kMinimumSize{1200, 800};

    // Ends the process; the default quits the event loop with code 0.
    using Exit = std::function<void(int)>;

    explicit HomePage(QWidget *parent = nullptr);

    IndexPage *indexPage() const { return m_index; }
    ToastHost *toastHost() const { return m_toasts; }
    CaptionButtons *captionButtons() const { return m_caption; }
    NewDialog *closeDialog() const;
    void setExit(Exit exit) { m_exit = std::move(exit); }
    // Centres the window on its screen at the start size, both within the screen's free area.
    void placeOnScreen();
    // Keeps the minimum and the current size within a screen's free area (a 1366 x 768 laptop
    // cannot show 800 pixels of height once its panel is drawn).
    void fitToScreen(const QRect &available);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void askToQuit();
    QCoro::Task<> quit();
    Qt::Edges edgesAt(const QPoint &pos) const;

    IndexPage *m_index;
    CaptionButtons *m_caption;
    ToastHost *m_toasts;
    bool m_followsScreen = false;
    QWidget *m_closeDialog = nullptr;
    QPoint m_pressPos;
    bool m_pressInStrip = false;
    Exit m_exit;
};

} // namespace vantle
