// The import of the earlier version's store as the user meets it: the question that offers to
// remove the imported file, and the command folders it brings, shown in the command panel at once.
#include "AsyncWait.h"
#include "TestHome.h"
#include "UserInput.h"
#include "commands/CommandPage.h"
#include "common/LegacyStore.h"
#include "common/NewDialog.h"
#include "logic/CommandServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/HostStorage.h"
#include "logic/RecordServices.h"
#include "registry/Registry.h"
#include "store/HiveHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// A store of the earlier version with a host (and its password in plain text) and a command
// folder holding one command.
QByteArray legacyStore() {
    const nlohmann::json store = {
        {"hosts", R"([{"host": "10.0.0.5", "port": 22, "username": "root",
                       "password": "plain-secret", "uuid": "h-old"}])"},
        {"commandFolder", R"([{"name": "运维", "uuid": "f-old"}])"},
        {"command", R"([{"name": "disk", "statement": "df -h", "parameterCount": 0,
                         "uuid": "c-old", "folderId": "f-old"}])"},
    };
    return QByteArray::fromStdString(store.dump());
}

class LegacyStore : public testing::Test {
protected:
    void SetUp() override {
        initTestStore();
        registerRecordServices();
        m_path = HostStorage::defaultStorePath();
        writeFile(m_path, legacyStore());
        // Beside it the program's own files, which a removal must leave alone.
        m_neighbour = QFileInfo(m_path).dir().filePath(QStringLiteral("keep_me.json"));
        writeFile(m_neighbour, "{}");
        m_window.resize(1300, 800);
        m_window.show();
    }
    QWidget *question() const {
        QWidget *shown = m_window.findChild<QWidget *>(QStringLiteral("legacyStoreQuestion"));
        return shown && shown->isVisible() ? shown : nullptr;
    }
    QPushButton *questionButton(const QString &name) const {
        return question() ? question()->findChild<QPushButton *>(name) : nullptr;
    }

    QWidget m_window;
    QString m_path;
    QString m_neighbour;
};

} // namespace

TEST_F(LegacyStore, AfterTheImportTheUserIsToldWhereTheStoreIsAndMayRemoveIt) {
    inLoop([&] { runLegacyImport(&m_window); });
    ASSERT_TRUE(Registry::instance().putNew<HostServiceLogic>().getHostById(QStringLiteral("h-old")));
    ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
    QStringList texts;
    for (QLabel *label : question()->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.join('\n').contains(QFileInfo(m_path).absoluteFilePath()))
        << texts.join('\n').toStdString();

    clickInLoop(questionButton(QStringLiteral("删除")));
    EXPECT_TRUE(waitUntil([&] { return !question(); }));
    EXPECT_FALSE(QFileInfo::exists(m_path));
    EXPECT_TRUE(QFileInfo::exists(m_neighbour));
    // The imported records stay.
    EXPECT_TRUE(Registry::instance().putNew<HostServiceLogic>().getHostById(QStringLiteral("h-old")));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(m_path).dir().filePath(QStringLiteral("hosts.box"))));
}

TEST_F(LegacyStore, ARefusalKeepsTheStoreAndALaterStartDoesNotAskAgain) {
    inLoop([&] { runLegacyImport(&m_window); });
    ASSERT_TRUE(waitUntil([&] { return question() != nullptr; }));
    clickInLoop(questionButton(QStringLiteral("取消")));
    EXPECT_TRUE(waitUntil([&] { return !question(); }));
    EXPECT_EQ(readFile(m_path), legacyStore());

    // The import is done: the next start reads nothing and asks nothing.
    Registry::instance().clear();
    HiveHelper::instance().reset();
    initTestStore();
    registerRecordServices();
    inLoop([&] { runLegacyImport(&m_window); });
    runEventsFor(100ms);
    EXPECT_FALSE(question());
    EXPECT_EQ(readFile(m_path), legacyStore());
}

TEST_F(LegacyStore, WithoutAStoreNothingIsAsked) {
    ASSERT_TRUE(QFile::remove(m_path));
    inLoop([&] { runLegacyImport(&m_window); });
    runEventsFor(100ms);
    EXPECT_FALSE(question());
    EXPECT_TRUE(QFileInfo::exists(m_neighbour));
}

// A folder the import brings shows in an open command panel at once, with its command inside.
TEST_F(LegacyStore, AnImportedCommandFolderShowsInTheOpenCommandPanel) {
    auto *panel = new CommandPage(&m_window);
    panel->resize(320, 700);
    panel->show();
    runEventsFor(100ms);
    auto row = [&](const char *property, const QString &value) -> QWidget * {
        for (QWidget *r : panel->findChildren<QWidget *>(QStringLiteral("commandRow")))
            if (r->isVisible() && r->property(property).toString() == value)
                return r;
        return nullptr;
    };
    EXPECT_FALSE(row("groupId", QStringLiteral("f-old")));

    inLoop([&] { runLegacyImport(&m_window); });
    QWidget *folder = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (folder = row("groupId", QStringLiteral("f-old"))) != nullptr; }));
    clickInLoop(folder);
    EXPECT_TRUE(waitUntil([&] { return row("commandId", QStringLiteral("c-old")) != nullptr; }));
}
