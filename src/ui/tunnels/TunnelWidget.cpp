/*
 * A panel that lists the port-forwarding rules stored for a session's host and adds new ones. The
 * form's four fields and the local/remote toggle feed forward(). It stores a rule through the
 * registry's forward logic and starts it on the session only when the session is connected.
 * updateTips rewrites the explanatory line on each edit. The list is rebuilt from the stored rules
 * whenever the registry's forward state notifies, deferred to the event loop through rebuildSoon.
 * fitListHeight then sizes the scroll area between kListMinHeight and kListMaxHeight.
 */
#include "TunnelWidget.h"

#include "common/NewDialog.h"
#include "common/Widgets.h"
#include "logic/ForwardServiceLogic.h"
#include "registry/Registry.h"
#include "session/TermModel.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

namespace vantle {

namespace {

// Looked up through the registry on every call. This lets the delete handlers, which capture no
// widget, reach it as well.
ForwardServiceLogic &forwards() {
    return Registry::instance().putNew<ForwardServiceLogic>();
}

QLineEdit *field(const QString &text, const QString &placeholder, QWidget *parent) {
    auto *edit = new QLineEdit(text, parent);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// Type "0" reads as local to remote; any other type reads as remote to local. n is the rule's
// 1-based place in the list, as counted by rebuildList.
QString ruleLine(int n, const ForwardModel &rule) {
    if (rule.type == QLatin1String("0"))
        return QString::number(n) + QStringLiteral(": 本地的") + rule.localIP + QLatin1Char(':') +
               rule.localPort + QStringLiteral(" → 转发至远程的") + rule.remoteHost +
               QLatin1Char(':') + rule.remotePort;
    return QString::number(n) + QStringLiteral(": 远程的") + rule.remoteHost + QLatin1Char(':') +
           rule.remotePort + QStringLiteral(" → 转发至本地的") + rule.localIP + QLatin1Char(':') +
           rule.localPort;
}

// Starts a stored rule on the session and says what came of it.
QCoro::Task<void> startRule(QPointer<TermModel> session, ForwardModelPtr rule) {
    // A session that is already gone when the task begins ends it quietly. After the await, only
    // the rule, kept alive by its shared pointer, and the result are used.
    if (!session)
        co_return;
    const Result<void> started = co_await session->startForward(rule);
    if (started.ok()) {
        // The success toast names the rule only when it has a name.
        showToastFlat(QStringLiteral("提示"),
                      rule->name.isEmpty()
                          ? QStringLiteral("该隧道已启动")
                          : QStringLiteral("[") + rule->name + QStringLiteral("]:该隧道已启动"),
                      QStringLiteral("success"));
        co_return;
    }
    // The failure toast carries the error text from the start attempt.
    showToastFlat(QStringLiteral("隧道未启动"), started.error(), QStringLiteral("error"));
}

} // namespace

// Builds the whole panel top to bottom: headings, the rule list, the form grid, the name field,
// the tip line, the direction toggle with the forward button, and the static help. It then wires
// the signals. Finally it fills the tip and the list directly, so both have content before the
// panel is first sized.
TunnelWidget::TunnelWidget(TermModel *session, QWidget *parent)
    : QWidget(parent)
    , m_session(session) {
    setObjectName(QStringLiteral("tunnelWidget"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(10);
    outer->addWidget(heading(QStringLiteral("端口转发"), this, 16));
    outer->addWidget(heading(QStringLiteral("已转发端口"), this, 16));

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Held at the lower bound until fitListHeight measures the real rows.
    scroll->setFixedHeight(kListMinHeight);
    // Created without a parent; setWidget below gives it to the scroll area.
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("tunnelRules"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(6);
    scroll->setWidget(m_list);
    outer->addWidget(scroll);
    // The rows know their height once laid out: the list follows each new layout.
    m_list->installEventFilter(this);

    outer->addWidget(heading(QStringLiteral("添加端口转发"), this, 16));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    const QStringList labels{QStringLiteral("本地地址"), QStringLiteral("端口"), QString(),
                             QStringLiteral("目标地址"), QStringLiteral("端口")};
    // The form starts filled with a local 3307 to remote 3306 pair on 127.0.0.1. The column labels
    // double as placeholder text.
    m_localIP = field(QStringLiteral("127.0.0.1"), labels[0], this);
    m_localPort = field(QStringLiteral("3307"), labels[1], this);
    m_remoteHost = field(QStringLiteral("127.0.0.1"), labels[3], this);
    m_remotePort = field(QStringLiteral("3306"), labels[4], this);
    auto *arrow = new QLabel(QStringLiteral("→"), this);
    QWidget *row[] = {m_localIP, m_localPort, arrow, m_remoteHost, m_remotePort};
    // Five columns: labels go in row 0 and inputs in row 1. Column 2, the arrow, has an empty
    // label, so its header cell stays empty.
    for (int i = 0; i < 5; ++i) {
        if (!labels[i].isEmpty()) {
            auto *label = new QLabel(labels[i], this);
            label->setProperty("hint", true);
            grid->addWidget(label, 0, i);
        }
        grid->addWidget(row[i], 1, i);
    }
    // Address columns take three shares of spare width and port columns one. The arrow column
    // takes none and stays at its own width.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(3, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 1);
    outer->addLayout(grid);
    auto *remarkLabel = new QLabel(QStringLiteral("备注"), this);
    remarkLabel->setProperty("hint", true);
    outer->addWidget(remarkLabel);
    m_name = field(QString(), QStringLiteral("备注"), this);
    outer->addWidget(m_name);
    m_tips = new QLabel(this);
    m_tips->setObjectName(QStringLiteral("tunnelTips"));
    m_tips->setTextFormat(Qt::PlainText);
    m_tips->setWordWrap(true);
    outer->addWidget(m_tips);

    auto *actions = new QHBoxLayout;
    m_local = new QPushButton(QStringLiteral("本地"), this);
    m_remote = new QPushButton(QStringLiteral("远程"), this);
    // A QButtonGroup is exclusive by default, so checking one direction unchecks the other.
    auto *toggle = new QButtonGroup(this);
    for (QPushButton *b : {m_local, m_remote}) {
        b->setCheckable(true);
        b->setProperty("flat", true);
        toggle->addButton(b);
        actions->addWidget(b);
    }
    // setChecked emits no clicked signal, so this does not run the direction handlers.
    m_local->setChecked(true);
    // The chosen direction stands out.
    const Theme &t = Theme::current();
    // name() gives #rrggbb without alpha. The colours are read from the theme once, here.
    for (QPushButton *b : {m_local, m_remote})
        b->setStyleSheet(QStringLiteral("QPushButton{padding:4px 14px;border-radius:6px;}"
                                        "QPushButton:checked{background:%1;color:%2;}")
                             .arg(t.primary.name(), t.onPrimary.name()));
    actions->addStretch(1);
    m_forward = new QPushButton(QStringLiteral("转发端口"), this);
    actions->addWidget(m_forward);
    outer->addLayout(actions);

    outer->addWidget(heading(QStringLiteral("tips:"), this, 16));
    for (const QString &line :
         {QStringLiteral("1.可使用netstat -tuln命令查看端口监听情况"),
          QStringLiteral("2.如远程无法监听0.0.0.0请检查/etc/ssh/sshd_config配置，打开[GatewayPorts "
                         "yes]以及[AllowTcpForwarding yes]")}) {
        auto *help = new QLabel(line, this);
        help->setTextFormat(Qt::PlainText);
        help->setWordWrap(true);
        help->setProperty("hint", true);
        outer->addWidget(help);
    }

    // Direction 0 is local and 1 is remote. forward() stores it as the rule's type string, which
    // is the same "0" that ruleLine tests for.
    connect(m_local, &QPushButton::clicked, this, [this] {
        m_direction = 0;
        updateTips();
    });
    connect(m_remote, &QPushButton::clicked, this, [this] {
        m_direction = 1;
        updateTips();
    });
    // The tip follows every keystroke in the four address and port fields. The name field is not
    // watched because the tip does not show it.
    for (QLineEdit *edit : {m_localIP, m_localPort, m_remoteHost, m_remotePort})
        connect(edit, &QLineEdit::textChanged, this, [this] { updateTips(); });
    connect(m_forward, &QPushButton::clicked, this, [this] { forward(); });
    // Any change to the stored forwards, this panel's own adds and deletes included, leads to a
    // list rebuild.
    Registry::instance().putNew<ForwardState>().forwards.subscribe(this, [this] { rebuildSoon(); });
    updateTips();
    rebuildList();
}

// The tip uses the port fields as typed, untrimmed. Direction 0 describes local port p1 going to
// server port p2; direction 1 describes the reverse.
void TunnelWidget::updateTips() {
    const QString p1 = m_localPort->text();
    const QString p2 = m_remotePort->text();
    if (m_direction == 0)
        m_tips->setText(QStringLiteral("将本地端口: ") + p1 +
                        QStringLiteral(" 上的连接转发至服务器的: ") + p2 + QStringLiteral(" 端口"));
    else
        m_tips->setText(QStringLiteral("将服务器端口: ") + p2 +
                        QStringLiteral(" 上的连接转发至本地的: ") + p1 + QStringLiteral(" 端口"));
}

void TunnelWidget::rebuildSoon() {
    // Never under a delete button's own click: the rows are rebuilt from the event loop.
    if (m_rebuildQueued)
        return;
    // The flag folds all notifications that arrive before the queued call runs into one rebuild.
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        rebuildList();
    });
}

void TunnelWidget::rebuildList() {
    // Every item is taken out until the layout is empty. The widgets are hidden at once so they
    // vanish now, and deleted from the event loop so no handler still running inside them loses
    // its object.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const Theme &t = Theme::current();
    // Without a session or a host, the rule list is empty and the placeholder is shown.
    const QList<ForwardModelPtr> rules =
        m_session && m_session->host() ? forwards().getForwardsByHostUUID(m_session->host()->id)
                                       : QList<ForwardModelPtr>();
    if (rules.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("暂无转发配置"), m_list);
        empty->setObjectName(QStringLiteral("tunnelEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(90);
        empty->setStyleSheet(
            QStringLiteral("QLabel{border:1px solid %1;border-radius:8px;}").arg(t.hint().name()));
        m_listLayout->addWidget(empty);
        fitListHeight();
        return;
    }
    int n = 0;
    for (const ForwardModelPtr &rule : rules) {
        ++n;
        auto *row = new QFrame(m_list);
        row->setObjectName(QStringLiteral("tunnelRule"));
        row->setStyleSheet(
            QStringLiteral("QFrame#tunnelRule{border:1px solid %1;border-radius:8px;}")
                .arg(t.hint().name()));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 6, 6, 6);
        auto *text = new QVBoxLayout;
        auto *name =
            new QLabel(rule->name.isEmpty() ? QStringLiteral("暂无备注") : rule->name, row);
        name->setTextFormat(Qt::PlainText);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        auto *line = new QLabel(ruleLine(n, *rule), row);
        line->setObjectName(QStringLiteral("tunnelRuleLine"));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        text->addWidget(name);
        text->addWidget(line);
        layout->addLayout(text, 1);
        auto *remove = new QPushButton(QStringLiteral("删除"), row);
        remove->setObjectName(QStringLiteral("tunnelDelete"));
        remove->setProperty("flat", true);
        remove->setStyleSheet(QStringLiteral("QPushButton{color:#F44336;background:transparent;"
                                             "border:1px solid #F44336;border-radius:6px;"
                                             "padding:4px 10px;}"));
        // uuid and name are copied into the handler, so it holds neither the rule nor the row. The
        // rebuild that the deletion causes runs only after this handler has returned.
        const QString uuid = rule->uuid;
        const QString label = rule->name;
        connect(remove, &QPushButton::clicked, this, [uuid, label] {
            const Result<void> removed = forwards().deleteForward(uuid);
            if (!removed.ok()) {
                showToastFlat(QStringLiteral("删除失败"), removed.error(), QStringLiteral("error"));
                return;
            }
            // The handler only deletes the stored rule and does not touch the session. The warning
            // tells the user the tunnel stops when the terminal closes.
            showToastFlat(QStringLiteral("提示"), label + QStringLiteral("将在该终端关闭后停止"),
                          QStringLiteral("warning"));
        });
        layout->addWidget(remove);
        m_listLayout->addWidget(row);
    }
    fitListHeight();
}

// The filter does not consume the event. Fitting waits one event-loop pass so it runs after the
// list's pending layout request.
bool TunnelWidget::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_list && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, &TunnelWidget::fitListHeight);
    return QWidget::eventFilter(watched, event);
}

void TunnelWidget::fitListHeight() {
    // The list is as tall as its rules, between the two bounds; past the upper one it scrolls.
    // The rows' style sheets decide their size: polish them first.
    m_list->ensurePolished();
    m_listLayout->invalidate();
    // Before the first show the viewport can be 0 wide; at least 1 still gives heightForWidth a
    // usable width.
    const int width = qMax(1, m_scroll->viewport()->width());
    // Word-wrapped rule lines make the height depend on width, so heightForWidth is used when the
    // layout offers it, and the size hint otherwise.
    const int wanted = m_listLayout->hasHeightForWidth() ? m_listLayout->heightForWidth(width)
                                                         : m_listLayout->sizeHint().height();
    m_scroll->setFixedHeight(qBound(kListMinHeight, wanted, kListMaxHeight));
}

// All four trimmed fields must be non-empty; the name may be empty. A missing session or host ends
// the call silently, after that check and before anything is stored.
void TunnelWidget::forward() {
    const QString localIP = m_localIP->text().trimmed();
    const QString localPort = m_localPort->text().trimmed();
    const QString remoteHost = m_remoteHost->text().trimmed();
    const QString remotePort = m_remotePort->text().trimmed();
    if (localIP.isEmpty() || localPort.isEmpty() || remoteHost.isEmpty() || remotePort.isEmpty()) {
        showToastFlat(QStringLiteral("请补充完整内容"), QStringLiteral("请补充完整内容"),
                      QStringLiteral("warning"));
        return;
    }
    if (!m_session || !m_session->host())
        return;
    auto rule = std::make_shared<ForwardModel>();
    // A fresh UUID without braces becomes the key that deleteForward later removes the rule by.
    rule->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    rule->name = m_name->text();
    rule->hostUUID = m_session->host()->id;
    rule->type = QString::number(m_direction);
    rule->localIP = localIP;
    rule->localPort = localPort;
    rule->remoteHost = remoteHost;
    rule->remotePort = remotePort;
    rule->isRunning = false;
    const Result<void> stored = forwards().addForward(rule);
    if (!stored.ok()) {
        showToastFlat(QStringLiteral("添加失败"), stored.error(), QStringLiteral("warning"));
        return;
    }
    // When the session is not connected, the rule stays stored and is not started here. The info
    // toast says it will start once the session connects.
    if (m_session->status.value() != TermModel::Connected) {
        showToastFlat(QStringLiteral("提示"), QStringLiteral("会话未连接，该隧道将在连接后启动"),
                      QStringLiteral("info"));
        return;
    }
    // The task is not awaited, so forward() can return while the start is still pending. The toast
    // comes from startRule.
    startRule(m_session, rule);
}

// The panel is made without a parent and handed to showNewDialog. A null dialog is returned to the
// caller unchanged, and the object name is set only on a real one.
NewDialog *openTunnelDialog(TermModel *session, QWidget *anchor) {
    auto *content = new TunnelWidget(session);
    NewDialog *dialog = showNewDialog(content, 500, anchor);
    if (dialog)
        dialog->setObjectName(QStringLiteral("tunnelDialog"));
    return dialog;
}

} // namespace vantle
