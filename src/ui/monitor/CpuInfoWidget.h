#pragma once

// The monitor panel of the side area (view 0): user and address, uptime and latency, the CPU
// and memory chart with its bars and details, the disks, and the busiest processes of the
// current session. It redraws from the session's monitor fields, and only while it is shown.

#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vantle {

class FlowRing;
class PercentBar;
class TermModel;
class UsageChart;

class CpuInfoWidget : public QWidget {
    Q_OBJECT
public:
    explicit CpuInfoWidget(QWidget *parent = nullptr);
    void setSession(TermModel *session);
    TermModel *session() const { return m_session; }

    bool cpuDetailsVisible() const { return m_cpuDetailsVisible; }
    bool memoryDetailsVisible() const { return m_memoryDetailsVisible; }
    // How many times the panel has been rebuilt from the fields (for tests of hidden redraws).
    int refreshes() const { return m_refreshes; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleRefresh();
    void refresh();
    void applyTheme();
    QWidget *row(const QList<QWidget *> &cells, const QList<int> &stretch, bool header);
    QLabel *cell(const QString &text = {});
    QWidget *pairGrid(const QStringList &labels, QList<QLabel *> &values);
    QWidget *emptyState(const QString &text);

    QPointer<TermModel> m_session;
    QPointer<QObject> m_binding; // the subscriptions to the session's fields
    bool m_dirty = true;
    int m_refreshes = 0;
    bool m_cpuDetailsVisible = false;
    bool m_memoryDetailsVisible = false;

    QVBoxLayout *m_list = nullptr;
    QList<QWidget *> m_headers;
    QLabel *m_user = nullptr;
    QLabel *m_address = nullptr;
    QLabel *m_runTime = nullptr;
    QLabel *m_latency = nullptr;
    QLabel *m_problem = nullptr;
    QWidget *m_cpuEmpty = nullptr;
    UsageChart *m_chart = nullptr;
    QWidget *m_cpuBody = nullptr;
    PercentBar *m_cpuBar = nullptr;
    PercentBar *m_memoryBar = nullptr;
    QWidget *m_cpuDetails = nullptr;
    QList<QLabel *> m_cpuValues;
    QWidget *m_memoryDetails = nullptr;
    QList<QLabel *> m_memoryValues;
    QWidget *m_diskEmpty = nullptr;
    QWidget *m_diskBlock = nullptr;
    FlowRing *m_ring = nullptr;
    QVBoxLayout *m_legend = nullptr;
    QList<QWidget *> m_processRows;
};

} // namespace vantle
