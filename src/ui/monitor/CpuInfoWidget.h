#pragma once

// The monitor panel of the side area (view 0): user and address, uptime and latency, the CPU
// and memory chart with its bars and details, the disks, and the busiest processes of the
// current session. It redraws from the session's monitor fields, and only while it is shown.

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vantle {

class DetailGrid;
class DiskLegend;
class AnimatedRingChart;
class MonitorTable;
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
    // Which CPU cards show their body, one entry per possible card; only the first card (the sum
    // of all CPUs) is built, and it starts expanded.
    const QList<bool> &expandedState() const { return m_expandedState; }
    // How many times the panel has been rebuilt from the fields (for tests of hidden redraws).
    int refreshes() const { return m_refreshes; }

    MonitorTable *infoTable() const { return m_info; }
    MonitorTable *processTable() const { return m_processes; }
    DiskLegend *diskLegend() const { return m_legend; }
    DetailGrid *cpuDetails() const { return m_cpuDetails; }
    DetailGrid *memoryDetails() const { return m_memoryDetails; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scheduleRefresh();
    void refresh();
    void applyTheme();
    QWidget *emptyState(const QString &text);

    QPointer<TermModel> m_session;
    QPointer<QObject> m_binding; // the subscriptions to the session's fields
    bool m_dirty = true;
    int m_refreshes = 0;
    bool m_cpuDetailsVisible = false;
    bool m_memoryDetailsVisible = false;
    QList<bool> m_expandedState;

    QVBoxLayout *m_list = nullptr;
    MonitorTable *m_info = nullptr;
    QLabel *m_problem = nullptr;
    QWidget *m_cpuEmpty = nullptr;
    UsageChart *m_chart = nullptr;
    QWidget *m_cpuBody = nullptr;
    PercentBar *m_cpuBar = nullptr;
    PercentBar *m_memoryBar = nullptr;
    DetailGrid *m_cpuDetails = nullptr;
    DetailGrid *m_memoryDetails = nullptr;
    QWidget *m_diskEmpty = nullptr;
    QWidget *m_diskBlock = nullptr;
    AnimatedRingChart *m_ring = nullptr;
    DiskLegend *m_legend = nullptr;
    MonitorTable *m_processes = nullptr;
};

} // namespace vantle
