#pragma once

#include "model/RecordCodec.h"

#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace vantle {

// One entry of the side menu: icon and label, with animated hover and selection looks.
class MenuItem : public QWidget {
    Q_OBJECT
public:
    MenuItem(QString key, QString label, int icon, QWidget *parent = nullptr);
    const QString &key() const { return m_key; }
    void setSelected(bool selected);
    void setHovered(bool hovered);
    bool isSelected() const { return m_selected; }
    void setTag(const QString &tag) { m_tag = tag; }

Q_SIGNALS:
    void clicked(const QString &key);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void animateTo(double target);

    QString m_key;
    QString m_label;
    QString m_tag;
    int m_icon;
    bool m_selected = false;
    bool m_hovered = false;
    double m_highlight = 0;
    QVariantAnimation m_animation;
};

// The side menu: logo and title, search field, items, the notice card and the user card.
class MenuPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 250;
    // Where the latest notice comes from (the cloud service); none when unavailable.
    using NoticeSource = std::function<QCoro::Task<std::optional<Json>>()>;
    static void setNoticeSource(NoticeSource source);

    explicit MenuPage(QWidget *parent = nullptr);

    MenuItem *item(const QString &key) const;
    QWidget *noticeCard() const { return m_noticeCard; }
    QWidget *userCard() const { return m_userCard; }
    void setNotice(const std::optional<Json> &notice);

Q_SIGNALS:
    void assistantRequested();
    // The signed-in account's card was clicked.
    void accountRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onItemClicked(const QString &key);
    void refreshSelection();
    void refreshNotice();
    void refreshUser();
    void applyTheme();
    QCoro::Task<> loadNotice();

    QList<MenuItem *> m_items;
    QLabel *m_logo = nullptr;
    QWidget *m_noticeCard = nullptr;
    QVBoxLayout *m_noticeLayout = nullptr;
    QWidget *m_userCard = nullptr;
    QLabel *m_userTitle = nullptr;
    QLabel *m_userSubtitle = nullptr;
    std::optional<Json> m_notice;
};

} // namespace vantle
