#pragma once

// The monitor of one terminal session: runs the probes over the session's connection and
// publishes their figures in the session's monitor fields (cpuInfo, memoryInfo, ...). A
// one-second tick decides what runs: the network every 2 s, CPU, memory and disks every 3 s, the
// busiest processes every 4 s; the login directory and the uptime once per connection.
//
// Bounds: at most one run of each probe is in flight (a tick that finds one still running skips
// it), each run has a time limit, a reconnect drops the earlier runs' results, and repeated
// failures of one probe reach the log once a minute.

#include "probes/MonitorProbes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vantle {

class TermModel;

class ServerMonitor : public QObject {
    Q_OBJECT
public:
    explicit ServerMonitor(TermModel *term);

    // Runs the start-up probes for the session's current client and starts the tick; an earlier
    // run is stopped first, so a session has one stream of samples.
    void start();
    void stop();
    bool isRunning() const { return m_infoTimer.isActive(); }
    qint64 infoTick() const { return m_infoTick; }
    // Probes running now.
    int inFlight() const;

    QCoro::Task<void> getDefaultPath();
    QCoro::Task<void> getSystemRunTime();
    QCoro::Task<void> getTopCpuUserProcess();
    QCoro::Task<void> getDisk();
    QCoro::Task<void> getMemoryInfo();
    QCoro::Task<void> getCpuInfo();
    QCoro::Task<void> getNetWorkInfo();

    // The time limit of one probe run (30 s by default), for tests. A kind whose run ran out of
    // time rests for five minutes.
    static void setProbeTimeLimit(std::chrono::milliseconds limit);

private:
    void onTick();
    // The probe's output, or nothing when it was skipped, failed or belongs to an earlier
    // connection.
    QCoro::Task<std::optional<QString>> runProbe(MonitorProbe probe);
    void logFailure(MonitorProbe probe, const QString &message);

    TermModel *m_term;
    QTimer m_infoTimer;
    qint64 m_infoTick = 0;
    int m_generation = 0;
    std::array<bool, kMonitorProbeKinds> m_inFlight{};
    std::array<QElapsedTimer, kMonitorProbeKinds> m_lastLogged{};
    // When a run of the kind last ran out of time: its session may still be open on the
    // server, so the kind rests a while instead of adding another.
    std::array<QElapsedTimer, kMonitorProbeKinds> m_timedOut{};
    QElapsedTimer m_lastNetworkSample;
    bool m_noBash = false;
};

} // namespace vantle
