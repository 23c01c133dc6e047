#include "hosts/HostEditor.h"

#include "AsyncWait.h"
#include "SshdFixture.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/BlurPanel.h"
#include "common/NewDialog.h"
#include "hosts/AddLogic.h"
#include "hosts/CertificatePage.h"
#include "hosts/ColorPicker.h"
#include "hosts/GroupPage.h"
#include "hosts/HostInfoPage.h"
#include "hosts/HostsLogic.h"
#include "hosts/HostsPage.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordServices.h"
#include "nav/IndexLogic.h"
#include "util/Notifier.h"
#include "util/TermEncodings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

HostServiceLogic &hosts() {
    return Registry::instance().find<HostServiceLogic>();
}
GroupServiceLogic &groups() {
    return Registry::instance().find<GroupServiceLogic>();
}
CertificateServiceLogic &certificates() {
    return Registry::instance().find<CertificateServiceLogic>();
}

class HostEditorTest : public testing::Test {
protected:
    void SetUp() override {
        test::initTestStore();
        registerRecordServices();
        Registry::instance().putNew<IndexLogic>();
        m_window = new QWidget;
        m_window->resize(1300, 800);
        m_window->show();
    }
    void TearDown() override {
        delete m_window;
        HostsLogic::setTermOpener({});
    }

    // Opens the editor and returns it; the dialog is kept for the checks.
    HostEditor *open(const QString &hostId = {}) {
        m_dialog = openHostEditor(hostId, m_window);
        EXPECT_TRUE(m_dialog);
        return m_dialog ? m_dialog->findChild<HostEditor *>() : nullptr;
    }
    bool dialogOpen() const { return !m_dialog.isNull() && m_dialog->isVisible(); }

    template<typename T>
    T *child(QWidget *root, const char *name) {
        T *found = root->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    void type(QWidget *root, const char *name, const QString &text) {
        auto *edit = child<QLineEdit>(root, name);
        edit->clear();
        // Key clicks cover ASCII only; other text is set as an input method would commit it.
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 128;
        if (ascii)
            QTest::keyClicks(edit, text);
        else
            edit->setText(text);
    }
    void click(QWidget *root, const char *name) {
        test::clickInLoop(child<QAbstractButton>(root, name));
    }
    // The rows on show; replaced rows linger hidden until they are deleted.
    QList<QWidget *> rows(QWidget *page, const char *name) {
        QList<QWidget *> out;
        for (QWidget *row : page->findChildren<QWidget *>(QString::fromLatin1(name)))
            if (row->isVisible())
                out.append(row);
        return out;
    }
    QWidget *firstRow(QWidget *page, const char *name) {
        const QList<QWidget *> shown = rows(page, name);
        return shown.isEmpty() ? nullptr : shown.first();
    }
    // The newest of the editor's own dialogs (group or key).
    NewDialog *topDialog() {
        NewDialog *top = nullptr;
        for (NewDialog *dialog : m_window->findChildren<NewDialog *>())
            if (dialog->isVisible() && dialog != m_dialog)
                top = dialog;
        return top;
    }

    HostModelPtr storedHost(const QString &ip = {}) {
        for (const HostModelPtr &host : hosts().state().hosts.value())
            if (ip.isEmpty() || host->ipAddress == ip)
                return host;
        return nullptr;
    }

    HostModelPtr addHost(std::function<void(HostModel &)> fill) {
        auto host = std::make_shared<HostModel>();
        host->id = QStringLiteral("h-1");
        host->name = QStringLiteral("web");
        host->ipAddress = QStringLiteral("10.0.0.1");
        host->groupId = QStringLiteral("default");
        host->username = QStringLiteral("admin");
        fill(*host);
        EXPECT_TRUE(hosts().addHost(host).ok());
        return host;
    }
    GroupModelPtr addGroup(const QString &id, const QString &name, const QString &color) {
        auto group = std::make_shared<GroupModel>();
        group->id = id;
        group->name = name;
        group->color = color;
        EXPECT_TRUE(groups().addGroup(group).ok());
        return group;
    }
    CertificateModelPtr addKey(const QString &id, const QString &name) {
        auto key = std::make_shared<CertificateModel>();
        key->id = id;
        key->name = name;
        key->privateKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
        key->length = key->privateKey.size();
        EXPECT_TRUE(certificates().addCertificate(key).ok());
        return key;
    }

    QWidget *m_window = nullptr;
    QPointer<NewDialog> m_dialog;
    QSignalSpy m_toasts{&Notifier::instance(), &Notifier::toastRequested};
};

} // namespace

TEST_F(HostEditorTest, NewHostWithOnlyAnAddressTakesTheDefaults) {
    HostEditor *editor = open();
    ASSERT_TRUE(editor);
    type(editor, "hostAddress", QStringLiteral("  10.1.2.3 "));
    click(editor, "hostSave");
    const HostModelPtr host = storedHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(hosts().state().hosts.value().size(), 1);
    EXPECT_EQ(host->ipAddress, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(host->name, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(host->username, QStringLiteral("root"));
    EXPECT_EQ(host->port, 22);
    EXPECT_EQ(host->groupId, QStringLiteral("default"));
    EXPECT_EQ(host->encoding, QStringLiteral("utf-8"));
    EXPECT_EQ(host->connectionType, 0);
    EXPECT_EQ(host->order, std::nullopt);
    EXPECT_EQ(host->certificateId, QString());
    EXPECT_EQ(host->version, 1);
    EXPECT_FALSE(host->lastConnection);
    EXPECT_EQ(QUuid::fromString(host->id).version(), QUuid::Random);
    test::runEventsFor(20ms);
    EXPECT_FALSE(dialogOpen());
}

TEST_F(HostEditorTest, PortAndOrderRules) {
    struct Case {
        const char *port;
        const char *typedOrder;
        qint64 storedPort; // 0: refused
        std::optional<qint64> storedOrder;
    } cases[] = {
        {"", "", 22, std::nullopt},
        {" 2222 ", "7", 2222, 7},
        {"65535", "0", 65535, 0},
        {"1", "a1b2", 1, 12}, // letters cannot be typed into the order
        {"0", "", 0, {}},
        {"65536", "", 0, {}},
        {"22a", "", 0, {}},
        {"-22", "", 0, {}},
        {"99999999999999999999", "", 0, {}},
    };
    for (const Case &c : cases) {
        const QString port = QString::fromLatin1(c.port);
        SCOPED_TRACE(port.toStdString());
        HostEditor *editor = open();
        ASSERT_TRUE(editor);
        type(editor, "hostAddress", QStringLiteral("10.9.9.9"));
        type(editor, "hostPort", port);
        type(editor, "hostOrder", QString::fromLatin1(c.typedOrder));
        // A save that succeeds closes the dialog, and the editor goes with it.
        QPointer<QLabel> error = editor->infoPage()->portError();
        click(editor, "hostSave");
        if (c.storedPort == 0) {
            EXPECT_TRUE(hosts().state().hosts.value().isEmpty());
            EXPECT_TRUE(dialogOpen());
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->isVisible());
            EXPECT_EQ(error->text(), QStringLiteral("端口必须是 1 到 65535 之间的数字"));
            // Typing in the field takes the message away.
            test::inLoop(
                [&] { QTest::keyClick(editor->infoPage()->portEdit(), Qt::Key_Backspace); });
            EXPECT_FALSE(error->isVisible());
            m_dialog->close();
        } else {
            const HostModelPtr host = storedHost();
            ASSERT_TRUE(host);
            EXPECT_EQ(host->port, c.storedPort);
            EXPECT_EQ(host->order, c.storedOrder);
            EXPECT_TRUE(!error || !error->isVisible());
            ASSERT_TRUE(hosts().deleteHost(host->id).ok());
        }
        test::runEventsFor(10ms);
    }
    EXPECT_EQ(AddLogic::parsePort(QStringLiteral("00080")), 80);
}

TEST_F(HostEditorTest, ValidationToastsStopTheSave) {
    addKey(QStringLiteral("k1"), QStringLiteral("deploy"));
    HostEditor *editor = open();
    ASSERT_TRUE(editor);
    click(editor, "hostSave");
    ASSERT_EQ(m_toasts.size(), 1);
    EXPECT_EQ(m_toasts[0][0].toString(), QStringLiteral("参数校验异常"));
    EXPECT_EQ(m_toasts[0][1].toString(), QStringLiteral("请输入IP地址"));
    EXPECT_EQ(m_toasts[0][2].toString(), QStringLiteral("error"));

    type(editor, "hostAddress", QStringLiteral("10.0.0.8"));
    click(editor, "typeChip1");
    EXPECT_EQ(editor->logic().state().connectionType.value(), 1);
    EXPECT_FALSE(editor->infoPage()->passwordRow()->isVisible());
    EXPECT_TRUE(editor->infoPage()->certificateRow()->isVisible());
    click(editor, "hostSave");
    ASSERT_EQ(m_toasts.size(), 2);
    EXPECT_EQ(m_toasts[1][1].toString(), QStringLiteral("请选择您的证书"));
    EXPECT_TRUE(hosts().state().hosts.value().isEmpty());
    EXPECT_TRUE(dialogOpen());

    QComboBox *keys = editor->infoPage()->certificateBox();
    ASSERT_EQ(keys->count(), 1);
    EXPECT_EQ(keys->currentIndex(), -1);
    EXPECT_EQ(keys->placeholderText(), QStringLiteral("请选择证书"));
    keys->setCurrentIndex(0);
    Q_EMIT keys->activated(0);
    click(editor, "typeChip2");
    EXPECT_FALSE(editor->infoPage()->passwordRow()->isVisible());
    EXPECT_FALSE(editor->infoPage()->certificateRow()->isVisible());
    click(editor, "hostSave");
    const HostModelPtr host = storedHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->connectionType, 2);
    // The chosen key stays with the host whatever the verification method.
    EXPECT_EQ(host->certificateId, QStringLiteral("k1"));
    EXPECT_EQ(m_toasts.size(), 2);
}

TEST_F(HostEditorTest, EditingLoadsTheHostAndKeepsWhatWasNotChanged) {
    addGroup(QStringLiteral("g1"), QStringLiteral("生产"), QStringLiteral("FF4CAF50"));
    addKey(QStringLiteral("k1"), QStringLiteral("deploy"));
    const QDateTime last =
        QDateTime::fromString(QStringLiteral("2024-03-01T10:00:00"), Qt::ISODate);
    addHost([&](HostModel &h) {
        h.port = 2200;
        h.groupId = QStringLiteral("g1");
        h.encoding = QStringLiteral("Big5");
        h.connectionType = 1;
        h.certificateId = QStringLiteral("k1");
        h.password = QStringLiteral("secret");
        h.order = 3;
        h.remark = QStringLiteral("rack 4");
        h.lastConnection = last;
    });
    HostEditor *editor = open(QStringLiteral("h-1"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(child<QLineEdit>(editor, "hostAddress")->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostPort")->text(), QStringLiteral("2200"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostUser")->text(), QStringLiteral("admin"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostName")->text(), QStringLiteral("web"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostOrder")->text(), QStringLiteral("3"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostPassword")->text(), QStringLiteral("secret"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QPlainTextEdit>(editor, "hostRemark")->toPlainText(), QStringLiteral("rack 4"));
    EXPECT_EQ(editor->infoPage()->groupBox()->currentText(), QStringLiteral("生产"));
    EXPECT_EQ(editor->infoPage()->certificateBox()->currentText(), QStringLiteral("deploy"));
    EXPECT_EQ(editor->infoPage()->typeChips()->checkedId(), 1);

    // The terminal page shows the host's character set; a visit there loses no input.
    type(editor, "hostName", QStringLiteral("web-2"));
    test::clickInLoop(editor->menuItem(AddLogic::kTermTab));
    EXPECT_EQ(editor->pages()->currentWidget(), editor->termPage());
    EXPECT_EQ(child<QComboBox>(editor, "hostEncoding")->currentText(), QStringLiteral("Big5"));
    test::clickInLoop(editor->menuItem(AddLogic::kBasicTab));
    EXPECT_EQ(child<QLineEdit>(editor, "hostName")->text(), QStringLiteral("web-2"));
    // From key to password: the key stays named.
    click(editor, "typeChip0");
    click(editor, "hostSave");

    ASSERT_EQ(hosts().state().hosts.value().size(), 1);
    const HostModelPtr host = hosts().getHostById(QStringLiteral("h-1"));
    ASSERT_TRUE(host);
    EXPECT_EQ(host->name, QStringLiteral("web-2"));
    EXPECT_EQ(host->encoding, QStringLiteral("Big5"));
    EXPECT_EQ(host->port, 2200);
    EXPECT_EQ(host->groupId, QStringLiteral("g1"));
    EXPECT_EQ(host->connectionType, 0);
    EXPECT_EQ(host->certificateId, QStringLiteral("k1"));
    EXPECT_EQ(host->password, QStringLiteral("secret"));
    EXPECT_EQ(host->order, 3);
    EXPECT_EQ(host->remark, QStringLiteral("rack 4"));
    EXPECT_EQ(host->lastConnection, last);
    EXPECT_EQ(host->version, 2);
}

TEST_F(HostEditorTest, LoadingRules) {
    // A host whose group is gone edits as the default group; an absent order shows 0.
    addHost([](HostModel &h) { h.groupId = QStringLiteral("gone"); });
    HostEditor *editor = open(QStringLiteral("h-1"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->logic().state().groupId.value(), QStringLiteral("default"));
    EXPECT_EQ(editor->infoPage()->groupBox()->currentText(), QStringLiteral("默认分组"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostOrder")->text(), QStringLiteral("0"));
    m_dialog->close();
    // An unknown id leaves the initial values, and saving adds nothing under a new id.
    editor = open(QStringLiteral("nobody"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostAddress")->text(), QString());
    EXPECT_EQ(editor->logic().state().encoding.value(), QStringLiteral("utf-8"));
}

TEST_F(HostEditorTest, TerminalPageOffersTheCharacterSetsInOrder) {
    HostEditor *editor = open();
    ASSERT_TRUE(editor);
    editor->logic().changeTab(2); // 1 and 2 both show the terminal settings
    EXPECT_EQ(editor->pages()->currentWidget(), editor->termPage());
    editor->logic().changeTab(9);
    EXPECT_EQ(editor->pages()->currentWidget(), editor->infoPage());
    auto *box = child<QComboBox>(editor, "hostEncoding");
    ASSERT_EQ(box->count(), 28);
    ASSERT_EQ(encodings().size(), 28);
    for (int i = 0; i < box->count(); ++i)
        EXPECT_EQ(box->itemText(i), encodings()[i]);
    EXPECT_EQ(box->itemText(0), QStringLiteral("utf-8"));
    EXPECT_EQ(box->itemText(27), QStringLiteral("Windows-1256 / cp-1256"));
    EXPECT_EQ(box->currentText(), QStringLiteral("utf-8"));
    box->setCurrentIndex(1);
    Q_EMIT box->activated(1);
    type(editor, "hostAddress", QStringLiteral("10.2.2.2"));
    click(editor, "hostSave");
    ASSERT_TRUE(storedHost());
    EXPECT_EQ(storedHost()->encoding, QStringLiteral("gbk (compatible with GB-2312)"));
}

TEST_F(HostEditorTest, SaveAndConnectOpensTheNewHost) {
    QStringList opened;
    HostsLogic::setTermOpener([&](const QString &id, int pane) {
        EXPECT_EQ(pane, 0);
        opened << id;
    });
    HostEditor *editor = open();
    ASSERT_TRUE(editor);
    type(editor, "hostAddress", QStringLiteral("127.0.0.1"));
    type(editor, "hostName", QStringLiteral("local"));
    click(editor, "hostSaveConnect");
    const HostModelPtr host = storedHost();
    ASSERT_TRUE(host);
    EXPECT_EQ(opened, QStringList{host->id});
    EXPECT_EQ(Registry::instance().find<IndexLogic>().state().route.value(),
              QStringLiteral("/term"));
    test::runEventsFor(20ms);
    EXPECT_FALSE(dialogOpen());
}

TEST_F(HostEditorTest, HostListButtonsOpenTheEditor) {
    addHost([](HostModel &) {});
    auto *page = new HostsPage(m_window);
    page->resize(m_window->size());
    page->show();
    test::clickInLoop(page->findChild<QPushButton *>(QStringLiteral("添加主机")));
    auto *dialog = m_window->findChild<NewDialog *>();
    ASSERT_TRUE(dialog);
    auto *editor = dialog->findChild<HostEditor *>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->logic().state().editHostId.value(), QString());
    // Half the window wide, 90 % high.
    EXPECT_EQ(dialog->panel()->width(), 650);
    EXPECT_NEAR(dialog->panel()->height(), 720, 2);
    dialog->close();
    test::runEventsFor(20ms);

    QTableView *table = page->table();
    const QRect cell = table->visualRect(page->model()->index(0, HostTableModel::Actions));
    test::clickInLoop(table->viewport(), Qt::LeftButton,
                      QPoint(cell.left() + 20, cell.center().y()));
    dialog = m_window->findChild<NewDialog *>();
    ASSERT_TRUE(dialog);
    editor = dialog->findChild<HostEditor *>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->logic().state().editHostId.value(), QStringLiteral("h-1"));
    EXPECT_EQ(child<QLineEdit>(editor, "hostName")->text(), QStringLiteral("web"));
    type(editor, "hostName", QStringLiteral("renamed"));
    click(editor, "hostSave");
    EXPECT_EQ(page->model()->index(0, HostTableModel::Name).data().toString(),
              QStringLiteral("renamed"));
}

TEST_F(HostEditorTest, GroupsAreAddedEditedAndDeleted) {
    HostEditor *editor = open();
    ASSERT_TRUE(editor);
    test::clickInLoop(editor->menuItem(AddLogic::kGroupTab));
    GroupPage *page = editor->groupPage();
    ASSERT_EQ(editor->pages()->currentWidget(), page);

    click(page, "addGroup");
    NewDialog *dialog = topDialog();
    ASSERT_TRUE(dialog);
    auto *picker = dialog->findChild<ColorPicker *>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->color(), QColor::fromRgba(GroupPage::kStartColor)); // blue at first
    // A group needs a name: the reason shows under the field and the dialog stays.
    for (const QString &blank : {QString(), QStringLiteral("   ")}) {
        type(dialog, "groupNameEdit", blank);
        test::clickInLoop(child<QPushButton>(dialog, "groupConfirm"));
        EXPECT_TRUE(groups().state().groups.value().isEmpty());
        EXPECT_EQ(topDialog(), dialog);
        EXPECT_TRUE(child<QLabel>(dialog, "groupNameError")->isVisible());
        EXPECT_EQ(child<QLabel>(dialog, "groupNameError")->text(),
                  QStringLiteral("请输入分组名称"));
    }
    type(dialog, "groupNameEdit", QStringLiteral("测试"));
    click(dialog, "groupConfirm");
    ASSERT_EQ(groups().state().groups.value().size(), 1);
    GroupModelPtr group = groups().state().groups.value().first();
    EXPECT_EQ(group->name, QStringLiteral("测试"));
    EXPECT_EQ(group->color, QStringLiteral("FF2196F3"));
    EXPECT_EQ(group->version, 1);
    test::runEventsFor(20ms);
    EXPECT_FALSE(topDialog());

    // The row, and the host page's drop-down, follow (the list is rebuilt from the loop).
    EXPECT_TRUE(test::waitUntil([&] { return rows(page, "groupRow").size() == 1; }));
    QWidget *row = firstRow(page, "groupRow");
    ASSERT_TRUE(row);
    EXPECT_EQ(child<QLabel>(row, "groupName")->text(), QStringLiteral("测试"));
    EXPECT_EQ(editor->infoPage()->groupBox()->count(), 2);

    // Edit: prefilled; cancel keeps the group, save writes name and colour.
    click(row, "editGroup");
    dialog = topDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(child<QLineEdit>(dialog, "groupNameEdit")->text(), QStringLiteral("测试"));
    type(dialog, "groupNameEdit", QStringLiteral("discarded"));
    click(dialog, "groupCancel");
    test::runEventsFor(20ms);
    EXPECT_EQ(groups().getGroupById(group->id)->name, QStringLiteral("测试"));

    page->openEditDialog(group->id);
    dialog = topDialog();
    ASSERT_TRUE(dialog);
    type(dialog, "groupNameEdit", QStringLiteral("prod"));
    dialog->findChild<ColorPicker *>()->setColor(QColor(255, 0, 0));
    click(dialog, "groupConfirm");
    group = groups().getGroupById(group->id);
    EXPECT_EQ(group->name, QStringLiteral("prod"));
    EXPECT_EQ(group->color, QStringLiteral("FFFF0000"));
    EXPECT_EQ(group->version, 2);
    test::runEventsFor(20ms);
    // The next picker starts from the colour last edited here.
    page->openAddDialog();
    EXPECT_EQ(topDialog()->findChild<ColorPicker *>()->color(), QColor(255, 0, 0));
    topDialog()->close();
    test::runEventsFor(20ms);

    // A group that hosts use: the question says how many; "取消" keeps it.
    addHost([&](HostModel &h) { h.groupId = group->id; });
    row = firstRow(page, "groupRow");
    ASSERT_TRUE(row);
    test::clickInLoop(child<QToolButton>(row, "deleteGroup"));
    dialog = topDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(
        child<QLabel>(dialog, "deleteInUseQuestion")->text(),
        QStringLiteral("有 1 台主机使用此分组，删除后这些主机将显示为默认分组。确定删除吗？"));
    test::clickInLoop(child<QPushButton>(dialog, "deleteInUseCancel"));
    EXPECT_EQ(groups().state().groups.value().size(), 1);
    EXPECT_FALSE(topDialog());
    // "确定" deletes it; the host keeps its group id.
    row = firstRow(page, "groupRow");
    test::clickInLoop(child<QToolButton>(row, "deleteGroup"));
    test::clickInLoop(child<QPushButton>(topDialog(), "deleteInUseConfirm"));
    EXPECT_TRUE(groups().state().groups.value().isEmpty());
    EXPECT_EQ(hosts().getHostById(QStringLiteral("h-1"))->groupId, group->id);
    test::runEventsFor(20ms);
    EXPECT_FALSE(firstRow(page, "groupRow"));
}

TEST_F(HostEditorTest, KeysAreAddedEditedAndDeleted) {
    HostEditor *editor = open();
    ASSERT_TRUE(editor);
    test::clickInLoop(editor->menuItem(AddLogic::kCertificateTab));
    CertificatePage *page = editor->certificatePage();
    ASSERT_EQ(editor->pages()->currentWidget(), page);

    const QString folder = test::currentHome() + QStringLiteral("/keys");
    QDir().mkpath(folder);
    const QString keyText = test::SshdFixture::generateKey(folder, QStringLiteral("plain"),
                                                           QStringLiteral("ed25519"), QString());
    const QString lockedKey = test::SshdFixture::generateKey(
        folder, QStringLiteral("locked"), QStringLiteral("ed25519"), QStringLiteral("phrase"));
    ASSERT_FALSE(keyText.isEmpty());
    ASSERT_FALSE(lockedKey.isEmpty());
    click(page, "addCertificate");
    NewDialog *dialog = topDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(child<QLineEdit>(dialog, "certificatePasswordEdit")->echoMode(), QLineEdit::Password);
    type(dialog, "certificateNameEdit", QStringLiteral("deploy"));
    // Only a key that reads with its pass phrase is stored; the reason shows under the field.
    const struct {
        QString key, phrase;
        const char *errorField;
        const char *error;
    } refused[] = {
        {QString(), QString(), "certificateKeyError", "请输入私钥内容"},
        {QStringLiteral("not a key at all"), QString(), "certificateKeyError", nullptr},
        {QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaA==\n"
                        "-----END OPENSSH PRIVATE KEY-----\n"),
         QString(), "certificateKeyError", nullptr},
        {lockedKey, QString(), "certificatePasswordError", "此私钥需要密码"},
        {lockedKey, QStringLiteral("wrong"), "certificatePasswordError", "私钥密码错误"},
    };
    for (const auto &c : refused) {
        child<QPlainTextEdit>(dialog, "certificateKeyEdit")->setPlainText(c.key);
        type(dialog, "certificatePasswordEdit", c.phrase);
        test::clickInLoop(child<QPushButton>(dialog, "certificateConfirm"));
        EXPECT_TRUE(certificates().state().certificates.value().isEmpty()) << c.errorField;
        EXPECT_EQ(topDialog(), dialog);
        QLabel *error = child<QLabel>(dialog, c.errorField);
        EXPECT_TRUE(error->isVisible()) << c.errorField;
        if (c.error) {
            EXPECT_EQ(error->text(), QString::fromUtf8(c.error));
        }
        EXPECT_FALSE(error->text().contains(QStringLiteral("wrong"))); // never the pass phrase
    }
    type(dialog, "certificatePasswordEdit", QString());
    child<QPlainTextEdit>(dialog, "certificateKeyEdit")->setPlainText(keyText);
    click(dialog, "certificateConfirm");
    ASSERT_EQ(certificates().state().certificates.value().size(), 1);
    CertificateModelPtr key = certificates().state().certificates.value().first();
    EXPECT_EQ(key->name, QStringLiteral("deploy"));
    EXPECT_EQ(key->privateKey, keyText);
    EXPECT_EQ(key->length, keyText.size());
    EXPECT_EQ(key->privateKeyPassword, std::nullopt);
    EXPECT_EQ(key->version, 1);
    EXPECT_TRUE(test::waitUntil([&] { return rows(page, "certificateRow").size() == 1; }));
    QWidget *row = firstRow(page, "certificateRow");
    ASSERT_TRUE(row);
    EXPECT_EQ(child<QLabel>(row, "certificateLength")->text(),
              QStringLiteral("证书长度: %1").arg(keyText.size()));
    EXPECT_EQ(editor->infoPage()->certificateBox()->count(), 1);

    // Edit: prefilled; the length stays as counted when the key was added.
    click(row, "editCertificate");
    dialog = topDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(child<QPlainTextEdit>(dialog, "certificateKeyEdit")->toPlainText(), keyText);
    type(dialog, "certificateNameEdit", QStringLiteral("deploy-2"));
    child<QPlainTextEdit>(dialog, "certificateKeyEdit")->setPlainText(lockedKey);
    type(dialog, "certificatePasswordEdit", QStringLiteral("phrase"));
    click(dialog, "certificateConfirm");
    key = certificates().getCertificateById(key->id);
    EXPECT_EQ(key->name, QStringLiteral("deploy-2"));
    EXPECT_EQ(key->privateKey, lockedKey);
    EXPECT_EQ(key->length, keyText.size());
    EXPECT_EQ(key->privateKeyPassword, QStringLiteral("phrase"));
    // The dialog counts the edit and the service counts the write.
    EXPECT_EQ(key->version, 3);
    test::runEventsFor(20ms);

    // Cancel changes nothing; delete removes the key at once.
    page->openEditDialog(key->id);
    type(topDialog(), "certificateNameEdit", QStringLiteral("discarded"));
    click(topDialog(), "certificateCancel");
    test::runEventsFor(20ms);
    EXPECT_EQ(certificates().getCertificateById(key->id)->name, QStringLiteral("deploy-2"));
    // A key that hosts use: the question says how many.
    addHost([&](HostModel &h) { h.certificateId = key->id; });
    addHost([&](HostModel &h) {
        h.id = QStringLiteral("h-2");
        h.certificateId = key->id;
    });
    row = firstRow(page, "certificateRow");
    ASSERT_TRUE(row);
    test::clickInLoop(child<QToolButton>(row, "deleteCertificate"));
    dialog = topDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(child<QLabel>(dialog, "deleteInUseQuestion")->text(),
              QStringLiteral(
                  "有 2 台主机使用此证书，删除后这些主机连接时将不再提供此私钥。确定删除吗？"));
    test::clickInLoop(child<QPushButton>(dialog, "deleteInUseCancel"));
    EXPECT_EQ(certificates().state().certificates.value().size(), 1);
    row = firstRow(page, "certificateRow");
    test::clickInLoop(child<QToolButton>(row, "deleteCertificate"));
    test::clickInLoop(child<QPushButton>(topDialog(), "deleteInUseConfirm"));
    EXPECT_TRUE(certificates().state().certificates.value().isEmpty());
}

TEST(HostEditorColorPicker, RgbHsvHslTable) {
    struct Case {
        QColor rgb;
        Hsv hsv;
        const char *rgbText;
        const char *hsvText;
        const char *hslText;
    } cases[] = {
        {QColor(255, 0, 0),
         {0, 1, 1},
         "RGB: 255, 0, 0",
         "HSV: 0°, 100%, 100%",
         "HSL: 0°, 100%, 50%"},
        {QColor(0, 255, 0),
         {1 / 3.0, 1, 1},
         "RGB: 0, 255, 0",
         "HSV: 120°, 100%, 100%",
         "HSL: 120°, 100%, 50%"},
        {QColor(0, 0, 255),
         {2 / 3.0, 1, 1},
         "RGB: 0, 0, 255",
         "HSV: 240°, 100%, 100%",
         "HSL: 240°, 100%, 50%"},
        {QColor(255, 255, 255),
         {0, 0, 1},
         "RGB: 255, 255, 255",
         "HSV: 0°, 0%, 100%",
         "HSL: 0°, 0%, 100%"},
        {QColor(0, 0, 0), {0, 0, 0}, "RGB: 0, 0, 0", "HSV: 0°, 0%, 0%", "HSL: 0°, 0%, 0%"},
        {QColor(128, 128, 0),
         {1 / 6.0, 1, 128 / 255.0},
         "RGB: 128, 128, 0",
         "HSV: 60°, 100%, 50%",
         "HSL: 60°, 100%, 25%"},
        {QColor(0x21, 0x96, 0xF3),
         {207.0 / 360 - 0.00116, 0.864, 0.953},
         "RGB: 33, 150, 243",
         "HSV: 207°, 86%, 95%",
         "HSL: 207°, 90%, 54%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rgbText);
        const Hsv hsv = ColorPicker::rgbToHsv(c.rgb);
        EXPECT_NEAR(hsv.h, c.hsv.h, 0.002);
        EXPECT_NEAR(hsv.s, c.hsv.s, 0.002);
        EXPECT_NEAR(hsv.v, c.hsv.v, 0.002);
        EXPECT_EQ(ColorPicker::hsvToRgb(hsv), c.rgb);
        EXPECT_EQ(ColorPicker::rgbText(c.rgb), QString::fromUtf8(c.rgbText));
        EXPECT_EQ(ColorPicker::hsvText(c.rgb), QString::fromUtf8(c.hsvText));
        EXPECT_EQ(ColorPicker::hslText(c.rgb), QString::fromUtf8(c.hslText));
        // Qt's own conversion agrees.
        EXPECT_NEAR(ColorPicker::rgbToHsl(c.rgb).l, c.rgb.lightnessF(), 0.002);
    }
    // A hue of a whole turn is red again.
    EXPECT_EQ(ColorPicker::hsvToRgb({1.0, 1, 1}), QColor(255, 0, 0));
}

TEST(HostEditorColorPicker, StoredColourText) {
    struct Case {
        QColor color;
        const char *text;
    } cases[] = {{QColor::fromRgba(0xFF2196F3), "FF2196F3"},
                 {QColor(1, 2, 3, 4), "04010203"},
                 {QColor(Qt::white), "FFFFFFFF"}};
    for (const Case &c : cases) {
        EXPECT_EQ(groupColorText(c.color), QString::fromLatin1(c.text));
        EXPECT_EQ(groupColor(QString::fromLatin1(c.text), Qt::black), c.color);
    }
    EXPECT_EQ(groupColor(QStringLiteral("not a colour"), Qt::black), QColor(Qt::black));
}

TEST(HostEditorColorPicker, PointingPicksHueSaturationAndValue) {
    ColorPicker picker(QColor::fromRgba(0xFF2196F3));
    picker.show();
    EXPECT_EQ(picker.rgbLabel()->text(), QStringLiteral("RGB: 33, 150, 243"));
    QSignalSpy changed(&picker, &ColorPicker::colorChanged);
    ColorWheel *wheel = picker.wheel();
    // Full saturation and value first, then the hue of green on the ring.
    test::clickInLoop(wheel, Qt::LeftButton, wheel->svPoint(1, 1).toPoint());
    test::clickInLoop(wheel, Qt::LeftButton, wheel->huePoint(1 / 3.0).toPoint());
    ASSERT_GE(changed.size(), 2);
    const Hsv hsv = wheel->hsv();
    EXPECT_NEAR(hsv.h, 1 / 3.0, 0.01);
    EXPECT_NEAR(hsv.s, 1, 0.01);
    EXPECT_NEAR(hsv.v, 1, 0.01);
    const QColor green = picker.color();
    EXPECT_LE(green.red(), 20);
    EXPECT_GE(green.green(), 250);
    EXPECT_EQ(picker.hsvLabel()->text(), ColorPicker::hsvText(green));
    // The bottom of the square is black whatever the hue.
    test::clickInLoop(wheel, Qt::LeftButton, wheel->svPoint(0.5, 0).toPoint());
    EXPECT_EQ(picker.color(), QColor(0, 0, 0));
    EXPECT_EQ(picker.hslLabel()->text(), QStringLiteral("HSL: 0°, 0%, 0%"));
}
