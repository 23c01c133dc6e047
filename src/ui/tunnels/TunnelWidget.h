#pragma once

// Room ui/tunnels: includes only the rooms below it (ai, common, i18n, market, session, settings,
// term, theme); none of them includes it.

// The port-forward dialog of a session: the host's rules (each with its delete button), and a
// form that adds a local or remote rule, stores it and starts it on this session at once. The
// toast tells what the start really gave: listening, or why not (the port and the reason).

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace vantle {

class NewDialog;
class TermModel;

class TunnelWidget : public QWidget {
    Q_OBJECT
public:
    explicit TunnelWidget(TermModel *session, QWidget *parent = nullptr);

    QLineEdit *localAddress() const { return m_localIP; }
    QLineEdit *localPort() const { return m_localPort; }
    QLineEdit *targetAddress() const { return m_remoteHost; }
    QLineEdit *targetPort() const { return m_remotePort; }
    QLineEdit *remark() const { return m_name; }
    QLabel *tips() const { return m_tips; }
    QPushButton *localButton() const { return m_local; }
    QPushButton *remoteButton() const { return m_remote; }
    QPushButton *forwardButton() const { return m_forward; }
    // The rule list: its rows, or the "暂无转发配置" box.
    QWidget *ruleList() const { return m_list; }
    int direction() const { return m_direction; }

    void updateTips();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int kListMinHeight = 100;
    static constexpr int kListMaxHeight = 280;

    void rebuildList();
    void fitListHeight();
    void rebuildSoon();
    void forward();

    QPointer<TermModel> m_session;
    QWidget *m_list;
    QScrollArea *m_scroll;
    QVBoxLayout *m_listLayout;
    QLineEdit *m_localIP;
    QLineEdit *m_localPort;
    QLineEdit *m_remoteHost;
    QLineEdit *m_remotePort;
    QLineEdit *m_name;
    QLabel *m_tips;
    QPushButton *m_local;
    QPushButton *m_remote;
    QPushButton *m_forward;
    int m_direction = 0;
    bool m_rebuildQueued = false;
};

// Opens the dialog for a session over anchor's window, 500 pixels wide.
NewDialog *openTunnelDialog(TermModel *session, QWidget *anchor);

} // namespace vantle
