#pragma once

#include <QWidget>

#include <functional>

namespace vantle {

// A sheet of entries that rises at the bottom of a page over a dimmed layer; a click beside it
// closes it. Choosing an entry closes the sheet first and then runs chosen with the entry's text
// (after the click's event, so the chosen action may rebuild the page).
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    BottomSheet(QWidget *page, const QStringList &entries, std::function<void(const QString &)> chosen);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void dismiss();

    QWidget *m_panel;
    int m_panelHeight;
};

// Opens a sheet over page and shows it.
BottomSheet *openBottomSheet(QWidget *page, const QStringList &entries,
                             std::function<void(const QString &)> chosen);

} // namespace vantle
