/*
 * Lays out the host editor as a side menu and a stack of four pages: host info, terminal, groups
 * and certificates. AddLogic holds the editor state, including tabIndex. Menu clicks only ask the
 * logic to change tab, and the subscription to tabIndex then switches the page and restyles the
 * menu. When the info page saves, it emits finished, and openHostEditor turns that into closing
 * the surrounding dialog.
 */
#include "HostEditor.h"

#include "AddLogic.h"
#include "CertificatePage.h"
#include "GroupPage.h"
#include "HostInfoPage.h"
#include "common/NewDialog.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vantle {

namespace {
constexpr int kPanelMargin = 16; // the shared dialog's inner margin
}

HostEditor::HostEditor(const QString &hostId, QSize windowSize, QWidget *parent)
    : QWidget(parent)
    , m_logic(new AddLogic(this)) {
    setObjectName(QStringLiteral("hostEditor"));
    // The height is 90% of the window minus both panel margins, but never less than 400. A window
    // 800 high gives 720 - 32 = 688, while a window 400 high gives 328, which is raised to 400.
    setFixedHeight(qMax(400, int(windowSize.height() * 0.9) - 2 * kPanelMargin));
    // The host id is set before load() so that loading sees which host is being edited.
    m_logic->state().editHostId.set(hostId);
    m_logic->load();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_menu = new QWidget(this);
    m_menu->setObjectName(QStringLiteral("editorMenu"));
    m_menu->setFixedWidth(kMenuWidth);
    auto *menu = new QVBoxLayout(m_menu);
    menu->setContentsMargins(0, 4, 0, 0);
    menu->setSpacing(4);
    // An entry with a null label marks the divider, and its -1 index is never used.
    const std::pair<int, const char *> items[] = {
        {AddLogic::kBasicTab, "基本信息"}, {AddLogic::kTermTab, "终端设置"},        {-1, nullptr},
        {AddLogic::kGroupTab, "分组管理"}, {AddLogic::kCertificateTab, "证书管理"},
    };
    for (const auto &[index, label] : items) {
        if (!label) {
            auto *divider = new QFrame(m_menu);
            divider->setObjectName(QStringLiteral("menuDivider"));
            divider->setFixedHeight(1);
            menu->addSpacing(6);
            menu->addWidget(divider);
            menu->addSpacing(6);
            continue;
        }
        auto *item = new QPushButton(QString::fromUtf8(label), m_menu);
        item->setObjectName(QStringLiteral("menuItem%1").arg(index));
        item->setCursor(Qt::PointingHandCursor);
        item->setFixedHeight(40);
        menu->addWidget(item);
        // Dividers are not added here, so menuItem and restyleMenu only see real buttons.
        m_menuItems.append({index, item});
        // A click changes the tab only through the logic. The tabIndex subscription then does the
        // page switch, so the menu and any other caller of changeTab behave the same.
        connect(item, &QPushButton::clicked, this, [this, index] { m_logic->changeTab(index); });
    }
    menu->addStretch(1);
    layout->addWidget(m_menu);

    m_pages = new QStackedWidget(this);
    m_info = new HostInfoPage(*m_logic, m_pages);
    m_term = new HostTermPage(*m_logic, m_pages);
    m_groups = new GroupPage(m_pages);
    m_certificates = new CertificatePage(m_pages);
    for (QWidget *page : {static_cast<QWidget *>(m_info), static_cast<QWidget *>(m_term),
                          static_cast<QWidget *>(m_groups), static_cast<QWidget *>(m_certificates)})
        m_pages->addWidget(page);
    layout->addWidget(m_pages, 1);

    connect(m_info, &HostInfoPage::saved, this, &HostEditor::finished);
    m_logic->tabIndex.subscribe(this, [this] { showTab(m_logic->tabIndex.value()); });
    mainThemeModel().subscribe(this, [this] { restyleMenu(); });
    // The logic's current tab is shown at once, without waiting for a change.
    showTab(m_logic->tabIndex.value());
}

// An index with no button, such as -1, gives null.
QPushButton *HostEditor::menuItem(int tabIndex) const {
    for (const auto &[index, item] : m_menuItems)
        if (index == tabIndex)
            return item;
    return nullptr;
}

// Tabs 1 and 2 both show the terminal page, 3 shows groups and 4 shows certificates. Every other
// value, including 0, shows host info.
void HostEditor::showTab(int index) {
    switch (index) {
    case 1:
    case 2:
        m_pages->setCurrentWidget(m_term);
        break;
    case 3:
        m_pages->setCurrentWidget(m_groups);
        break;
    case 4:
        m_pages->setCurrentWidget(m_certificates);
        break;
    default:
        m_pages->setCurrentWidget(m_info);
        break;
    }
    restyleMenu();
}

void HostEditor::restyleMenu() {
    const Theme &theme = Theme::current();
    const int selected = m_logic->tabIndex.value();
    // HexArgb keeps the alpha in the style sheet. Plain name() would drop the alpha and draw the
    // colour opaque.
    const QString divider = Theme::current().withAlpha(Qt::gray, 0.3).name(QColor::HexArgb);
    for (QFrame *line : m_menu->findChildren<QFrame *>(QStringLiteral("menuDivider")))
        line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(divider));
    // The selected item is read from the logic, not passed in, so a theme change restyles it
    // correctly as well. It gets primary at 18% alpha, rising to 24% on hover, in bold. The other
    // items use a 15% grey on hover.
    for (const auto &[index, item] : m_menuItems) {
        const bool on = index == selected;
        item->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                " text-align: left; padding: 0 14px; font-weight: %3; }"
                "QPushButton:hover { background: %4; }")
                .arg(on ? theme.withAlpha(theme.primary, 0.18).name(QColor::HexArgb)
                        : QStringLiteral("transparent"),
                     on ? theme.primary.name() : theme.text.name(),
                     on ? QStringLiteral("bold") : QStringLiteral("normal"),
                     on ? theme.withAlpha(theme.primary, 0.24).name(QColor::HexArgb)
                        : theme.withAlpha(Qt::gray, 0.15).name(QColor::HexArgb)));
    }
}

NewDialog *openHostEditor(const QString &hostId, QWidget *anchor) {
    // Without an anchor, the active window is used. If there is neither, no editor is created and
    // null is returned.
    QWidget *window = anchor ? anchor->window() : QApplication::activeWindow();
    if (!window)
        return nullptr;
    auto *editor = new HostEditor(hostId, window->size());
    // The dialog is half the window's width, and the editor is created with no parent and handed
    // to it.
    NewDialog *dialog = showNewDialog(editor, window->width() / 2, window);
    if (dialog)
        QObject::connect(editor, &HostEditor::finished, dialog, &NewDialog::close);
    return dialog;
}

} // namespace vantle
