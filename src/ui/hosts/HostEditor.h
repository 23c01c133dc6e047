#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QPushButton;
class QStackedWidget;

namespace vantle {

class AddLogic;
class CertificatePage;
class GroupPage;
class HostInfoPage;
class HostTermPage;
class NewDialog;

// The host editor: a menu on the left switches between the host's basic information, its
// terminal settings, the host groups and the private keys. It owns its controller, so every
// opening starts from a fresh state.
class HostEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMenuWidth = 150;

    // hostId "" edits a new host.
    HostEditor(const QString &hostId, QSize windowSize, QWidget *parent = nullptr);

    AddLogic &logic() const { return *m_logic; }
    HostInfoPage *infoPage() const { return m_info; }
    HostTermPage *termPage() const { return m_term; }
    GroupPage *groupPage() const { return m_groups; }
    CertificatePage *certificatePage() const { return m_certificates; }
    QStackedWidget *pages() const { return m_pages; }
    // The menu item for a tab index, or null.
    QPushButton *menuItem(int tabIndex) const;

Q_SIGNALS:
    void finished();

private:
    void showTab(int index);
    void restyleMenu();

    AddLogic *m_logic;
    HostInfoPage *m_info;
    HostTermPage *m_term;
    GroupPage *m_groups;
    CertificatePage *m_certificates;
    QStackedWidget *m_pages;
    QWidget *m_menu;
    QList<std::pair<int, QPushButton *>> m_menuItems;
};

// Opens the editor over the window of anchor, half the window wide and 90 % high.
NewDialog *openHostEditor(const QString &hostId, QWidget *anchor);

} // namespace vantle
