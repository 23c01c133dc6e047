/*
 * Builds the bar under the terminal: six tool buttons, two press groups that open right-hand
 * panels through TermLogic's openRight, and upload and download figures. setSession swaps the
 * session whose cpu, memory, disk and network values feed refresh, and it ties those subscriptions
 * to a fresh binding object each time. Theme changes rerun applyTheme, and changes to the forward
 * list rerun updateTunnel, which starts or stops a looping colour animation on the tunnel icon.
 * applyTheme gives icons to buttons by position, so the order in which the constructor creates
 * buttons matters.
 */
#include "SupervisoryControl.h"

#include "MonitorFigures.h"
#include "common/Icons.h"
#include "registry/Registry.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "sftp/RemoteEdit.h"
#include "tunnels/TunnelWidget.h"
#include "logic/ForwardServiceLogic.h"
#include "term/HighlightSettingsPage.h"
#include "term/ShortcutLogic.h"
#include "term/ShortcutWidget.h"
#include "theme/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QCursor>
#include <cmath>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>

namespace vantle {

namespace {

// A group of icons and figures that acts as one button.
class PressGroup : public QWidget {
public:
    PressGroup(std::function<void()> onPress, QWidget *parent)
        : QWidget(parent)
        , m_onPress(std::move(onPress)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Fires only when the left button is released inside the group, so a press that is dragged off
    // before release does nothing.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onPress();
    }

private:
    std::function<void()> m_onPress;
};

// A plain-text figure label at 13 px. With a minimum width it is right-aligned, so a changing
// number keeps its right edge in place.
QLabel *figure(QWidget *parent, int minimumWidth = 0) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    if (minimumWidth > 0) {
        label->setMinimumWidth(minimumWidth);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    return label;
}

} // namespace

SupervisoryControl::SupervisoryControl(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("supervisoryControl"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    // button() matches on the current tooltip, and this one is rewritten whenever the watched
    // files change, so a lookup by this text finds it only while nothing is under edit.
    QToolButton *files = toolButton(QStringLiteral("当前暂无文件在编辑"));
    files->setObjectName(QStringLiteral("editFilesButton"));
    m_files = files;
    connect(files, &QToolButton::clicked, this, [this] { showEditedFiles(QCursor::pos()); });
    // The list is read again on every change, not captured, so the tooltip always reflects the
    // current value.
    Registry::instance().putNew<TermLogic>().state().watchedFiles.subscribe(this, [files] {
        const bool any = !Registry::instance().putNew<TermLogic>().state().watchedFiles.value().isEmpty();
        files->setToolTip(any ? QStringLiteral("文本编辑器") : QStringLiteral("当前暂无文件在编辑"));
    });
    m_tunnel = toolButton(QStringLiteral("SSH隧道"));
    m_tunnel->setObjectName(QStringLiteral("tunnelButton"));
    connect(m_tunnel, &QToolButton::clicked, this, [this] {
        if (m_session)
            openTunnelDialog(m_session, this);
    });
    // The key values run 0 → 1 → 0 over 2000 ms, and a loop count of -1 repeats without end. Each
    // cycle moves the colour to green and back once.
    m_tunnelPulse = new QVariantAnimation(this);
    m_tunnelPulse->setDuration(2000);
    m_tunnelPulse->setLoopCount(-1);
    m_tunnelPulse->setKeyValueAt(0.0, 0.0);
    m_tunnelPulse->setKeyValueAt(0.5, 1.0);
    m_tunnelPulse->setKeyValueAt(1.0, 0.0);
    connect(m_tunnelPulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const Theme &t = Theme::current();
        const QColor base = t.withAlpha(t.text, 0.8);
        const QColor green(0x4C, 0xAF, 0x50);
        // Sixteen shades are enough for the eye: the icon is drawn again only when one changes.
        const int step = int(std::lround(v.toDouble() * 16));
        if (step == m_tunnel->property("pulseStep").toInt() && !m_tunnel->icon().isNull())
            return;
        m_tunnel->setProperty("pulseStep", step);
        const double k = step / 16.0;
        // Each channel is interpolated linearly from base to green by k.
        const QColor mixed = QColor::fromRgbF(base.redF() + (green.redF() - base.redF()) * k,
                                              base.greenF() + (green.greenF() - base.greenF()) * k,
                                              base.blueF() + (green.blueF() - base.blueF()) * k);
        m_tunnel->setIcon(themedIcon(IconName::Swap, mixed, 18));
    });
    // Any change to the forward list rechecks whether the current host has rules.
    Registry::instance().putNew<ForwardState>().forwards.subscribe(this, [this] { updateTunnel(); });
    QToolButton *highlight = toolButton(QStringLiteral("自定义高亮"));
    connect(highlight, &QToolButton::clicked, this, [this] { showHighlightSettings(this); });
    QToolButton *commands = toolButton(QStringLiteral("快捷命令"));
    // The commands button opens index 2; the load and disk groups below use 0 and 1.
    connect(commands, &QToolButton::clicked, this,
            [] { Registry::instance().putNew<TermLogic>().openRight(2); });
    QToolButton *keys = toolButton(QStringLiteral("快捷键"));
    connect(keys, &QToolButton::clicked, this, [this] {
        showShortcutOverlayWidget(Registry::instance().putNew<ShortcutLogic>(), window());
    });
    QToolButton *reconnect = toolButton(QStringLiteral("重连终端"));
    connect(reconnect, &QToolButton::clicked, this, [this] {
        if (m_session)
            m_session->reConnect({});
    });
    // Buttons go into the row in creation order, which is also the order applyTheme's icon array
    // relies on.
    for (QToolButton *b : m_buttons)
        row->addWidget(b);

    m_loadGroup =
        new PressGroup([] { Registry::instance().putNew<TermLogic>().openRight(0); }, this);
    m_loadGroup->setObjectName(QStringLiteral("loadGroup"));
    auto *load = new QHBoxLayout(m_loadGroup);
    load->setContentsMargins(6, 0, 0, 0);
    load->setSpacing(4);
    m_cpuIcon = new QLabel(m_loadGroup);
    m_cpu = figure(m_loadGroup);
    m_cpu->setObjectName(QStringLiteral("cpuFigure"));
    m_memoryIcon = new QLabel(m_loadGroup);
    m_memory = figure(m_loadGroup);
    m_memory->setObjectName(QStringLiteral("memoryFigure"));
    // Tooltips sit on both the icon and the figure, because the load group as a whole has none;
    // the disk group carries its own.
    for (QLabel *l : {m_cpuIcon, m_cpu})
        l->setToolTip(QStringLiteral("Cpu数据"));
    for (QLabel *l : {m_memoryIcon, m_memory})
        l->setToolTip(QStringLiteral("内存数据"));
    for (QWidget *w : {static_cast<QWidget *>(m_cpuIcon), static_cast<QWidget *>(m_cpu)})
        load->addWidget(w);
    load->addSpacing(6);
    for (QWidget *w : {static_cast<QWidget *>(m_memoryIcon), static_cast<QWidget *>(m_memory)})
        load->addWidget(w);
    row->addWidget(m_loadGroup);

    m_diskGroup =
        new PressGroup([] { Registry::instance().putNew<TermLogic>().openRight(1); }, this);
    m_diskGroup->setObjectName(QStringLiteral("diskGroup"));
    m_diskGroup->setToolTip(QStringLiteral("文件管理"));
    auto *disk = new QHBoxLayout(m_diskGroup);
    disk->setContentsMargins(6, 0, 0, 0);
    disk->setSpacing(4);
    m_diskIcon = new QLabel(m_diskGroup);
    m_disk = figure(m_diskGroup);
    m_disk->setObjectName(QStringLiteral("diskFigure"));
    disk->addWidget(m_diskIcon);
    disk->addWidget(m_disk);
    row->addWidget(m_diskGroup);

    m_upIcon = new QLabel(this);
    // Upload and download sit outside any press group, so clicking them does nothing. Their 70 px
    // minimum keeps the row steady as rates change length.
    m_up = figure(this, 70);
    m_up->setObjectName(QStringLiteral("uploadFigure"));
    m_downIcon = new QLabel(this);
    m_down = figure(this, 70);
    m_down->setObjectName(QStringLiteral("downloadFigure"));
    row->addSpacing(6);
    row->addWidget(m_upIcon);
    row->addWidget(m_up);
    row->addWidget(m_downIcon);
    row->addWidget(m_down);

    mainThemeModel().subscribe(this, [this] { applyTheme(); });
    // The first applyTheme gives every icon its colour. refresh with no session shows "-", "-", "0
    // %" and the rates of an empty NetworkRate.
    applyTheme();
    refresh();
}

// Every button made here is appended to m_buttons, which button() searches and applyTheme colours
// by index.
QToolButton *SupervisoryControl::toolButton(const QString &toolTip) {
    auto *b = new QToolButton(this);
    b->setToolTip(toolTip);
    b->setAutoRaise(true);
    b->setIconSize(QSize(18, 18));
    b->setCursor(Qt::PointingHandCursor);
    m_buttons << b;
    return b;
}

// A linear search. The first button whose current tooltip equals the text wins, and nullptr is
// returned when none does.
QToolButton *SupervisoryControl::button(const QString &toolTip) const {
    for (QToolButton *b : m_buttons)
        if (b->toolTip() == toolTip)
            return b;
    return nullptr;
}

void SupervisoryControl::applyTheme() {
    const Theme &t = Theme::current();
    // Icons use the theme's text colour at 80% alpha. The upload arrow is the one exception and
    // takes the primary colour.
    const QColor icon = t.withAlpha(t.text, 0.8);
    const IconName icons[] = {IconName::NoteEdit, IconName::Swap,     IconName::LightBulb,
                              IconName::Code,     IconName::Keyboard, IconName::Refresh};
    // Icons are paired with buttons by index, capped at six. While the pulse runs, its frames
    // overwrite the tunnel icon set here.
    for (int i = 0; i < m_buttons.size() && i < 6; ++i)
        m_buttons[i]->setIcon(themedIcon(icons[i], icon, 18));
    // Pixmaps are rendered at the widget's device pixel ratio so they stay sharp on dense screens.
    const qreal dpr = devicePixelRatioF();
    m_cpuIcon->setPixmap(iconPixmap(IconName::Screen, icon, 16, dpr));
    m_memoryIcon->setPixmap(iconPixmap(IconName::Chip, icon, 16, dpr));
    m_diskIcon->setPixmap(iconPixmap(IconName::Folder, icon, 16, dpr));
    m_upIcon->setPixmap(iconPixmap(IconName::ArrowUp, t.primary, 14, dpr));
    m_downIcon->setPixmap(iconPixmap(IconName::ArrowDown, icon, 14, dpr));
    // HexArgb writes #AARRGGBB, so the labels keep the 80% alpha.
    setStyleSheet(QStringLiteral("QLabel{color:%1;}").arg(icon.name(QColor::HexArgb)));
}

void SupervisoryControl::setSession(TermModel *session) {
    // m_binding starts null, so the first call always goes through, even with a null session.
    if (session == m_session && m_binding)
        return;
    // Each session's subscriptions hang off its own binding object, and that object is replaced on
    // every switch.
    delete m_binding.data();
    m_session = session;
    m_binding = new QObject(this);
    // A null session gets a binding with no subscriptions. refresh then shows placeholders, and
    // updateTunnel stops the pulse.
    if (session) {
        const auto changed = [this] { refresh(); };
        session->cpuInfo.subscribe(m_binding, changed);
        session->memoryInfo.subscribe(m_binding, changed);
        session->diskInfo.subscribe(m_binding, changed);
        session->networkInfo.subscribe(m_binding, changed);
    }
    refresh();
    updateTunnel();
}

bool SupervisoryControl::tunnelPulsing() const {
    // Only the Running state counts; a paused or stopped animation reports false.
    return m_tunnelPulse->state() == QAbstractAnimation::Running;
}

void SupervisoryControl::updateTunnel() {
    // True only with a session, a host and at least one forward rule stored for that host's id.
    const bool rules = m_session && m_session->host() &&
                       !Registry::instance()
                            .putNew<ForwardServiceLogic>()
                            .getForwardsByHostUUID(m_session->host()->id)
                            .isEmpty();
    // Starting only when not already running keeps repeated updates from restarting the cycle at
    // zero.
    if (rules && !tunnelPulsing()) {
        m_tunnelPulse->start();
    } else if (!rules) {
        // Stopping leaves the last frame's colour behind, so the static icon is drawn again.
        m_tunnelPulse->stop();
        const Theme &t = Theme::current();
        m_tunnel->setIcon(themedIcon(IconName::Swap, t.withAlpha(t.text, 0.8), 18));
    }
}

void SupervisoryControl::refresh() {
    // With no session the CPU and disk figures show "-" and memory shows "0 %". Example:
    // memoryPercent of 42 shows "42 %".
    TermModel *s = m_session;
    m_cpu->setText(s ? cpuFigure(s->cpuInfo.value()) : QStringLiteral("-"));
    m_memory->setText(QString::number(s ? memoryPercent(s->memoryInfo.value()) : 0) +
                      QStringLiteral(" %"));
    m_disk->setText(s ? diskFigure(s->diskInfo.value()) : QStringLiteral("-"));
    const NetworkRate rates = s ? currentRates(s->networkInfo.value()) : NetworkRate{};
    m_up->setText(rateText(rates.txRate));
    m_down->setText(rateText(rates.rxRate));
}

// The following accessors read back what refresh last wrote into the labels.
QString SupervisoryControl::cpuText() const {
    return m_cpu->text();
}
QString SupervisoryControl::memoryText() const {
    return m_memory->text();
}
QString SupervisoryControl::diskText() const {
    return m_disk->text();
}
QString SupervisoryControl::uploadText() const {
    return m_up->text();
}
QString SupervisoryControl::downloadText() const {
    return m_down->text();
}

void SupervisoryControl::showEditedFiles(const QPoint &globalPos) {
    const QList<WatchFiles> files = Registry::instance().putNew<TermLogic>().state().watchedFiles.value();
    // With nothing under edit, no menu appears at all.
    if (files.isEmpty())
        return;
    // On the heap and deleted when it closes; a chosen file opens after the menu has gone.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("editedFilesMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const Theme &t = Theme::current();
    for (const WatchFiles &file : files) {
        QAction *action = menu->addAction(
            themedIcon(file.openMode == 1 ? IconName::MapPinEdit : IconName::Computer, t.text, 20),
            // "&" is a menu's accelerator mark: a name shows as it is.
            QFileInfo(file.localPath).fileName().replace(QLatin1Char('&'), QLatin1String("&&")));
        // The file is captured by value, so the action still works if the watched list changes
        // while the menu is open. Because the timer is bound to this, the reopen does not run if
        // the bar is destroyed first.
        connect(action, &QAction::triggered, this, [this, file] {
            QTimer::singleShot(0, this, [this, file] { remoteedit::reopen(file, this); });
        });
    }
    menu->setStyleSheet(QStringLiteral("QMenu::item{min-height:36px;padding:6px 16px;}"));
    // Above the pointer: the bar sits at the bottom of the window.
    const QSize size = menu->sizeHint();
    // The top is clamped at 0. Example: a pointer at y = 900 with a 180 px menu gives 720, while a
    // pointer at y = 100 gives 0 and the menu covers the pointer.
    menu->popup(QPoint(globalPos.x(), std::max(0, globalPos.y() - size.height())));
}

} // namespace vantle
