#pragma once

// Room ui/monitor: includes only the rooms below it (account, ai, commands, common, hosts, i18n,
// market, notes, session, settings, sftp, term, theme, tunnels); none of them includes it.

// The bar under the terminal area: the current session's tool buttons (files under edit,
// highlight rules, saved commands, shortcut keys, reconnect) and a one-line summary of its
// server: CPU and memory load (opens the monitor panel), the root file system's usage (opens
// the file view), and the upload and download rates.

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QToolButton;

namespace vantle {

class TermModel;

class SupervisoryControl : public QWidget {
    Q_OBJECT
public:
    explicit SupervisoryControl(QWidget *parent = nullptr);
    void setSession(TermModel *session);
    TermModel *session() const { return m_session; }

    QString cpuText() const;
    QString memoryText() const;
    QString diskText() const;
    QString uploadText() const;
    QString downloadText() const;
    QToolButton *button(const QString &toolTip) const;
    // The files-under-edit button: its menu reopens a file as it was opened.
    QToolButton *editFilesButton() const { return m_files; }
    // The port-forward button: opens the session's tunnel dialog; pulses while the host has rules.
    QToolButton *tunnelButton() const { return m_tunnel; }
    bool tunnelPulsing() const;
    void showEditedFiles(const QPoint &globalPos);

private:
    void refresh();
    void applyTheme();
    QToolButton *toolButton(const QString &toolTip);

    QPointer<TermModel> m_session;
    QPointer<QObject> m_binding;
    QList<QToolButton *> m_buttons;
    QLabel *m_cpuIcon, *m_cpu, *m_memoryIcon, *m_memory, *m_diskIcon, *m_disk;
    QLabel *m_upIcon, *m_up, *m_downIcon, *m_down;
    QWidget *m_loadGroup, *m_diskGroup;
    QToolButton *m_files = nullptr;
    QToolButton *m_tunnel = nullptr;
    // The tunnel icon's colour moves to green and back while the host has forward rules.
    QVariantAnimation *m_tunnelPulse = nullptr;
    void updateTunnel();
};

} // namespace vantle
