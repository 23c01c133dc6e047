/*
 * Checks how ConfigServiceLogic keeps the "configs" box. On a fresh store it writes the program's
 * default items, and a restart reloads whatever the box holds. On reload, stored items are
 * compared with the defaults: a changed type or changed choices resets the value, changed labels
 * are mended, and items the program does not know are kept. The fixture's restart() clears the
 * registry and the hive helper before starting again, which models a new process on the same data
 * folder. box() opens the same box the service writes, so tests can check its raw length and file
 * contents.
 */
#include "TestHome.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/RecordServices.h"
#include "store/HiveHelper.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

// Each test gets a freshly initialised store with one ConfigServiceLogic registered, so no test
// sees values written by another.
class Settings : public testing::Test {
protected:
    void SetUp() override { start(); }
    // The store must exist before putNew, because building the service is what fills the box: the
    // first test finds 17 items in it without any other call.
    void start() {
        test::initTestStore();
        Registry::instance().putNew<ConfigServiceLogic>();
    }
    // Clearing the registry drops the old service and resetting the hive helper closes its boxes,
    // so the following start() reloads everything from disk as a new process would.
    void restart() {
        Registry::instance().clear();
        HiveHelper::instance().reset();
        start();
    }
    ConfigServiceLogic &configs() { return Registry::instance().find<ConfigServiceLogic>(); }
    // Dereferences the open result directly, so it relies on start() having run and on the box
    // opening.
    Box *box() { return *HiveHelper::instance().openBox(QStringLiteral("configs")); }
};

} // namespace

// The default list keeps the program's declaration order, while the service's state lists the same
// 17 items sorted by key.
TEST_F(Settings, FirstStartStoresTheSeventeenDefaultsInOrder) {
    const QList<ConfigItemPtr> defaults = ConfigState::getDefaultConfigs();
    QStringList names;
    for (const auto &item : defaults)
        names << item->name;
    EXPECT_EQ(names,
              (QStringList{"shortcuts", "is_first_run", "is_import_old_data", "syn_pwd",
                           "right_click_func", "sync_time", "term_font_size", "select_copy",
                           "sftp_auto_follow", "term_command_tips", "open_sync",
                           "term_auto_close_menu", "term_auto_open_panel", "font_family_term",
                           "theme_model", "font_family", "sftp_download_path"}));
    EXPECT_EQ(box()->length(), 17);
    const QList<ConfigItemPtr> &stored = configs().state().configs.value();
    ASSERT_EQ(stored.size(), 17);
    // Sorted by key, "font_family" comes before "is_first_run", which is first in the default
    // list.
    EXPECT_EQ(stored.first()->name, QStringLiteral("font_family")); // ascending key order

    // Values must match the BoxValue type exactly, so whole numbers are written as qint64 and an
    // unset text as a null QString.
    struct Expect {
        const char *name;
        BoxValue value;
        const char *type;
        const char *group;
    } expectations[] = {
        {"is_first_run", true, "switch", "杂项"},
        {"right_click_func", qint64(2), "option", "终端"},
        {"sync_time", qint64(1), "option", "终端"},
        {"term_font_size", qint64(16), "number", "终端"},
        {"term_command_tips", false, "switch", "终端"},
        {"font_family_term", QStringLiteral("默认"), "text", "终端"},
        {"theme_model", qint64(1), "option", "通用"},
        {"syn_pwd", QString(), "text", "杂项"},
    };
    for (const auto &e : expectations) {
        ConfigItemPtr item = configs().loadConfig(QString::fromUtf8(e.name));
        ASSERT_TRUE(item) << e.name;
        EXPECT_EQ(item->value, e.value) << e.name;
        EXPECT_EQ(item->type, QString::fromUtf8(e.type)) << e.name;
        EXPECT_EQ(item->group, QString::fromUtf8(e.group)) << e.name;
    }
    ConfigItemPtr sync = configs().loadConfig(QStringLiteral("sync_time"));
    // sync_time offers three choices, so index 2 is its last one.
    ASSERT_EQ(sync->options->size(), 3);
    EXPECT_EQ(sync->options->at(2)->name, QStringLiteral("不自动同步"));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("theme_model"))->options->at(1)->tips,
              QStringLiteral("亮色模式"));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("sftp_download_path"))->value.toText(),
              QDir::homePath() + QStringLiteral("/Downloads/VantleDownload"));
    EXPECT_EQ(configs().state().version.value(), QStringLiteral("2.0.5"));
}

// Two restarts: the first shows that updated values persist, the second shows how tampered stored
// items are reconciled with the defaults.
TEST_F(Settings, UserValuesSurviveRestartsUnlessTypeOrChoicesChange) {
    ASSERT_TRUE(configs().updateConfig(QStringLiteral("sync_time"), qint64(3)).ok());
    ASSERT_TRUE(configs().updateConfig(QStringLiteral("term_font_size"), qint64(18)).ok());
    ASSERT_TRUE(configs().updateConfig(QStringLiteral("select_copy"), false).ok());
    restart();
    EXPECT_EQ(configs().loadConfig(QStringLiteral("sync_time"))->value, BoxValue(qint64(3)));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("term_font_size"))->value, BoxValue(qint64(18)));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("select_copy"))->value, BoxValue(false));

    // A stored item whose choices differ from the program's in one field: value reset.
    ConfigItemPtr sync = configs().loadConfig(QStringLiteral("sync_time"));
    // Changing a single tips field in one option is enough: the stored value 3 comes back as the
    // default 1 after the restart.
    sync->options->at(1)->tips = QStringLiteral("changed");
    ASSERT_TRUE(configs().saveConfig(sync).ok());
    // A stored item of another type takes the default type and value.
    ConfigItemPtr size = configs().loadConfig(QStringLiteral("term_font_size"));
    // Only the type decides the reset here: the stored text "18" is replaced by the number default
    // 16, not converted.
    size->type = QStringLiteral("text");
    size->value = QStringLiteral("18");
    ASSERT_TRUE(configs().saveConfig(size).ok());
    // Changed labels are mended and the value kept; the group is never touched.
    ConfigItemPtr copy = configs().loadConfig(QStringLiteral("select_copy"));
    copy->tips = QStringLiteral("old label");
    copy->group = QStringLiteral("mine");
    ASSERT_TRUE(configs().saveConfig(copy).ok());
    // A stored item without choices gets them with the default value.
    ConfigItemPtr theme = configs().loadConfig(QStringLiteral("theme_model"));
    // With its options removed and value 2, theme_model returns after the restart with its choices
    // and the default value 1.
    theme->options.reset();
    theme->value = qint64(2);
    ASSERT_TRUE(configs().saveConfig(theme).ok());
    // An item the program does not know stays.
    auto extra = std::make_shared<ConfigItem>();
    extra->name = QStringLiteral("zz_legacy");
    extra->type = QStringLiteral("text");
    extra->value = QStringLiteral("kept");
    // Saved straight through saveConfig, since updateConfig creates nothing for a name the program
    // does not know.
    ASSERT_TRUE(configs().saveConfig(extra).ok());

    restart();
    EXPECT_EQ(configs().loadConfig(QStringLiteral("sync_time"))->value, BoxValue(qint64(1)));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("sync_time"))->options->at(1)->tips,
              QStringLiteral("发生修改时"));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("term_font_size"))->type,
              QStringLiteral("number"));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("term_font_size"))->value, BoxValue(qint64(16)));
    copy = configs().loadConfig(QStringLiteral("select_copy"));
    EXPECT_EQ(copy->tips, QStringLiteral("终端选中文本自动复制"));
    EXPECT_EQ(copy->value, BoxValue(false));
    EXPECT_EQ(copy->group, QStringLiteral("mine"));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("theme_model"))->value, BoxValue(qint64(1)));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("zz_legacy"))->value.toText(),
              QStringLiteral("kept"));
    // 17 defaults plus zz_legacy makes 18, and in key order "zz_legacy" sorts after every default
    // name.
    EXPECT_EQ(configs().state().configs.value().size(), 18);
    EXPECT_EQ(configs().state().configs.value().last()->name, QStringLiteral("zz_legacy"));
}

// updateConfig on an unknown name still reports success, but stores nothing and sends no change
// notice; a known name notifies exactly once.
TEST_F(Settings, UpdateConfigOfAnUnknownNameCreatesNothing) {
    int announced = 0;
    QObject context;
    // The subscription is tied to context, so it ends when the test returns.
    configs().state().configs.subscribe(&context, [&] { ++announced; });
    ASSERT_TRUE(configs().updateConfig(QStringLiteral("no_such_setting"), qint64(1)).ok());
    EXPECT_FALSE(configs().loadConfig(QStringLiteral("no_such_setting")));
    EXPECT_EQ(announced, 0);
    ASSERT_TRUE(configs().updateConfig(QStringLiteral("theme_model"), qint64(2)).ok());
    EXPECT_EQ(announced, 1);
    ConfigItemPtr listed;
    for (const auto &item : configs().state().configs.value())
        if (item->name == QLatin1String("theme_model"))
            listed = item;
    EXPECT_EQ(listed->value, BoxValue(qint64(2)));
}

// The box file is read as raw bytes: the secret must not appear there, yet after a restart
// loadConfig gives it back as plain text.
TEST_F(Settings, SyncPasswordIsStoredEncrypted) {
    ASSERT_TRUE(
        configs().updateConfig(QStringLiteral("syn_pwd"), QStringLiteral("my-sync-secret")).ok());
    EXPECT_FALSE(test::readFile(box()->path()).contains("my-sync-secret"));
    restart();
    EXPECT_EQ(configs().loadConfig(QStringLiteral("syn_pwd"))->value.toText(),
              QStringLiteral("my-sync-secret"));
}
