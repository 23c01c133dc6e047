#pragma once

// Room ui/hosts: includes only the rooms below it (account, ai, commands, common, i18n, market,
// notes, session, settings, sftp, term, theme, tunnels); none of them includes it.

#include "model/HostModel.h"

#include <QAbstractTableModel>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableView;
class QToolButton;

class QTimer;

namespace vantle {

class HostsLogic;
class LottieView;
class NewDialog;

// The restore dialog over the cloud backups that the host list's logic lists (its clouds and
// getClouds).
NewDialog *openCloudDownload(QWidget *anchor);

// The rows of the host table: the hosts of the group filter and keyword, sorted by order.
class HostTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Ip, Remark, LastConnection, Ping, Group, Actions, ColumnCount };
    static constexpr int kRowHeight = 50;

    explicit HostTableModel(QObject *parent = nullptr);
    void reload();
    HostModelPtr hostAt(int row) const { return m_hosts.value(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The ping cell's text and colour for a value (-1 or 0: "-").
    static QString pingText(int value);
    static QColor pingColor(int value, const QColor &normal);

private:
    QList<HostModelPtr> m_hosts;
};

// The page behind "/hosts": title, count, filters, the table or the empty state.
class HostsPage : public QWidget {
    Q_OBJECT
public:
    explicit HostsPage(QWidget *parent = nullptr);

    HostTableModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    QLabel *countLabel() const { return m_count; }
    QComboBox *groupFilter() const { return m_groups; }
    QLineEdit *searchField() const { return m_search; }
    QWidget *emptyState() const { return m_empty; }
    // "无匹配主机", shown over the table while saved hosts exist but none passes the filter.
    QLabel *noMatchLabel() const { return m_noMatch; }
    LottieView *emptyAnimation() const { return m_emptyAnimation; }
    QToolButton *batchButton() const { return m_batch; }
    // Asks before deleting a host.
    void confirmDelete(const QString &hostId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void pingVisibleRows();
    QTimer *m_pingTimer = nullptr;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void reloadGroups();
    void placeBatchButton();
    void placeNoMatch();
    void onTableClick(const QModelIndex &index, const QPoint &pos);

    HostTableModel *m_model;
    QTableView *m_table;
    QLabel *m_count;
    QComboBox *m_groups;
    QLineEdit *m_search;
    QStackedWidget *m_body;
    QWidget *m_empty;
    QLabel *m_noMatch;
    LottieView *m_emptyAnimation;
    QToolButton *m_batch;
    int m_syncNotices = 0;
};

} // namespace vantle
