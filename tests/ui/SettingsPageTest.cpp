/*
 * Drives the settings page inside a shown window built on a fresh test store. The tests check that
 * cards and rows follow the stored settings, and that switches, the theme choice and the edit
 * dialogs write through the config service. They also check that a save that fails leaves the
 * stored value and the control unchanged and raises an error toast. The fixture prepares the
 * store, registers a new ConfigServiceLogic, then builds the page and a toast host as children of
 * one window. Tests act through simulated input, call settle() so queued work runs, then read
 * results back through configs(), subtitle() and errorToasts().
 */
#include "AsyncWait.h"
#include "DiskFull.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "common/ToastHost.h"
#include "http/ServerSettings.h"
#include "logic/ConfigServiceLogic.h"
#include "settings/ConfigsPage.h"
#include "settings/ToggleSwitch.h"
#include "theme/Theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

class SettingsPage : public testing::Test {
protected:
    // The store and config service are prepared before the page is constructed, and the window is
    // shown last, so simulated clicks and key presses reach visible widgets.
    void SetUp() override {
        test::initTestStore();
        Registry::instance().putNew<ConfigServiceLogic>();
        m_window = new QWidget;
        m_window->resize(1300, 800);
        m_page = new ConfigsPage(m_window);
        // The page fills the 1300x800 window, so its rows and controls have a real layout for
        // clicks.
        m_page->resize(m_window->size());
        m_toasts = new ToastHost(m_window);
        m_window->show();
    }
    // Deleting the window also deletes the page and toast host, which are its Qt children; both
    // pointer fields dangle afterwards.
    void TearDown() override { delete m_window; }
    // Returns the instance registered in SetUp, so reads here see the values the page has just
    // saved.
    ConfigServiceLogic &configs() { return Registry::instance().find<ConfigServiceLogic>(); }
    // Runs the event loop for 30 ms, so queued handlers, saves and repaints finish before a check
    // reads state.
    void settle() { test::runEventsFor(std::chrono::milliseconds(30)); }
    QString subtitle(const char *name) {
        // A name with no row gives an empty string, so a check on it fails instead of matching.
        QWidget *row = m_page->row(QString::fromLatin1(name));
        return row ? row->findChild<QLabel *>(QStringLiteral("rowSubtitle"))->text() : QString();
    }
    // Only visible toasts whose kind property is "error" are taken, in the host's order. Tests
    // compare the count to confirm that each failed save raised exactly one toast.
    QStringList errorToasts() const {
        QStringList out;
        for (QWidget *toast : m_toasts->visibleToasts())
            if (toast->property("kind").toString() == QLatin1String("error"))
                out << toast->findChild<QLabel *>(QStringLiteral("toastTitle"))->text();
        return out;
    }
    QWidget *m_window;
    ConfigsPage *m_page;
    ToastHost *m_toasts;
};

// Opens the drop-down with a click, moves to the item with this text with the arrow keys and
// takes it with Enter. (A click into the list just after it opened is ignored by the list, as a
// person's too-quick release would be.)
void chooseInCombo(QComboBox *combo, const QString &text) {
    const int row = combo->findText(text);
    // findText gives -1 for a missing item. As a gtest ASSERT, this returns from the helper only,
    // and the calling test goes on.
    ASSERT_GE(row, 0) << text.toStdString();
    test::clickInLoop(combo);
    QAbstractItemView *list = combo->view();
    ASSERT_TRUE(test::waitUntil([&] { return list->isVisible(); }, std::chrono::seconds(5)));
    // Each key press moves one row toward the target, so count() steps are enough from any start.
    // For example, from row 0 to row 1 takes one Down. If the list stops moving, the loop still
    // ends and the next assertion reports the mismatch.
    for (int step = 0; step < combo->count() && list->currentIndex().row() != row; ++step)
        test::keyInLoop(list->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(list->currentIndex().row(), row);
    test::keyInLoop(Qt::Key_Return);
}

// Titles come in the order findChildren returns them, and the first test compares that order
// exactly.
QStringList cardTitles(QWidget *page) {
    QStringList out;
    for (QLabel *label : page->findChildren<QLabel *>(QStringLiteral("cardTitle")))
        out << label->text();
    return out;
}

} // namespace

TEST_F(SettingsPage, CardsAndRowsFollowTheStoredSettings) {
    EXPECT_EQ(cardTitles(m_page),
              (QStringList{QStringLiteral("通用"), QStringLiteral("终端"),
                           QStringLiteral("自定义高亮"), QStringLiteral("云服务"),
                           QStringLiteral("交流群相关"),
                           QStringLiteral("小伙伴们"), QStringLiteral("软件版本")}));
    QStringList rows;
    // settingRow widgets without a configName property are skipped, so only rows tied to a stored
    // setting are listed.
    for (QWidget *row : m_page->findChildren<QWidget *>(QStringLiteral("settingRow")))
        if (!row->property("configName").toString().isEmpty())
            rows << row->property("configName").toString();
    EXPECT_EQ(rows, (QStringList{"font_family", "sftp_download_path", "theme_model",
                                 "font_family_term", "right_click_func", "select_copy",
                                 "sftp_auto_follow", "sync_time", "term_auto_close_menu",
                                 "term_auto_open_panel", "term_command_tips", "term_font_size",
                                 "server_base_url"}));
    // These subtitles are the fresh store's defaults: select_copy on, command tips off and font
    // size 16.
    EXPECT_EQ(subtitle("select_copy"), QStringLiteral("开启"));
    EXPECT_EQ(subtitle("term_command_tips"), QStringLiteral("关闭"));
    EXPECT_EQ(subtitle("term_font_size"), QStringLiteral("当前值: 16"));
    EXPECT_EQ(subtitle("font_family"),
              QStringLiteral("可修改为本机已安装字体的名称,当前字体：默认"));
    EXPECT_EQ(subtitle("sync_time"), QStringLiteral("软件关闭前"));
}

TEST_F(SettingsPage, OptionSubtitles) {
    ConfigItem item;
    item.type = QStringLiteral("option");
    item.value = qint64(9);
    // An option type with no options gives "未设置". Once one default option exists that does not
    // match the value 9, the result is "未知选项". An unknown type string gives "未知配置类型".
    EXPECT_EQ(configSubtitle(item), QStringLiteral("未设置"));
    item.options = QList<ConfigOptionPtr>{std::make_shared<ConfigOption>()};
    EXPECT_EQ(configSubtitle(item), QStringLiteral("未知选项"));
    item.type = QStringLiteral("colour");
    EXPECT_EQ(configSubtitle(item), QStringLiteral("未知配置类型"));
}

TEST_F(SettingsPage, SwitchAndThemeChoiceChangeSettingsAtOnce) {
    auto *toggle = m_page->row(QStringLiteral("select_copy"))->findChild<ToggleSwitch *>();
    // The switch saves as soon as it is clicked, with no confirm step, so one settle() is enough
    // before reading the stored value.
    test::clickInLoop(toggle);
    settle();
    EXPECT_EQ(configs().loadConfig(QStringLiteral("select_copy"))->value, BoxValue(false));
    EXPECT_EQ(subtitle("select_copy"), QStringLiteral("关闭"));

    auto *theme = m_page->row(QStringLiteral("theme_model"))->findChild<QComboBox *>();
    ASSERT_EQ(theme->count(), 2);
    EXPECT_EQ(theme->itemText(1), QStringLiteral("亮色"));
    theme->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, which Qt fires only on a user choice, so the
    // test emits it to reach the page's handler. Index 1 ("亮色") is stored as 2.
    Q_EMIT theme->activated(1);
    settle();
    EXPECT_EQ(configs().loadConfig(QStringLiteral("theme_model"))->value, BoxValue(qint64(2)));
    EXPECT_EQ(mainThemeModel().value(), 2);
    EXPECT_EQ(subtitle("theme_model"), QStringLiteral("亮色"));
}

TEST_F(SettingsPage, NumberDialogTakesWholeNumbersOnly) {
    ConfigItemPtr size = configs().loadConfig(QStringLiteral("term_font_size"));
    // Two rounds. "abc" is refused, so the value stays 16 and the dialog stays open. "18" is
    // stored as 18 and the dialog closes.
    for (const auto &[typed, expected] : {std::pair{"abc", 16}, std::pair{"18", 18}}) {
        // The QPointer goes null once the dialog is destroyed, which is how the test tells whether
        // the dialog closed.
        QPointer<NewDialog> dialog = m_page->openEditDialog(size);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("editTitle"))->text(),
                  QStringLiteral("修改 终端默认字体大小(px)"));
        auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("editInput"));
        // The second round still starts from "16" because the first round's save was refused.
        EXPECT_EQ(input->text(), QStringLiteral("16"));
        input->setText(QString::fromLatin1(typed));
        test::clickInLoop(dialog->findChild<QPushButton *>(QStringLiteral("editConfirm")));
        settle();
        EXPECT_EQ(configs().loadConfig(QStringLiteral("term_font_size"))->value,
                  BoxValue(qint64(expected)))
            << typed;
        // Not a whole number: the dialog stays open with what was typed, and says why.
        EXPECT_EQ(bool(dialog), expected == 16) << typed;
        if (dialog) {
            EXPECT_EQ(errorToasts(), QStringList{QStringLiteral("设置保存失败")});
            // The refused dialog is closed by hand, so the next round works with one fresh dialog.
            dialog->close();
            settle();
        }
    }
    EXPECT_EQ(subtitle("term_font_size"), QStringLiteral("当前值: 18"));
}

// The cloud service's address is checked before it is kept: plain http only to this machine.
TEST_F(SettingsPage, TheServerAddressIsCheckedBeforeItIsKept) {
    EXPECT_EQ(subtitle(ServerSettings::kBaseUrlName), QStringLiteral("未设置"));
    // Both inputs are refused: a plain http address to another machine, and a bare word with no
    // scheme.
    for (const QString &refused : {QStringLiteral("http://192.0.2.10/api"), QStringLiteral("cloud")}) {
        QPointer<NewDialog> dialog = m_page->openServerAddressDialog();
        auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("editInput"));
        // Clears whatever the dialog starts with, so only the typed text is submitted.
        input->clear();
        test::clickInLoop(input);
        test::typeInLoop(refused);
        test::clickInLoop(dialog->findChild<QPushButton *>(QStringLiteral("editConfirm")));
        settle();
        EXPECT_TRUE(dialog) << "a refused address keeps the dialog open";
        EXPECT_EQ(ServerSettings::baseUrl(), QString()) << refused.toStdString();
        dialog->close();
        settle();
    }
    QPointer<NewDialog> dialog = m_page->openServerAddressDialog();
    auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("editInput"));
    test::clickInLoop(input);
    test::typeInLoop(QStringLiteral("https://cloud.example.org"));
    // Return submits the address just as the confirm button does.
    test::keyInLoop(Qt::Key_Return);
    settle();
    EXPECT_FALSE(dialog);
    EXPECT_EQ(ServerSettings::baseUrl(), QStringLiteral("https://cloud.example.org"));
    EXPECT_EQ(subtitle(ServerSettings::kBaseUrlName), QStringLiteral("https://cloud.example.org"));
}

TEST_F(SettingsPage, TextDialogStoresTheTextAsTyped) {
    NewDialog *dialog =
        m_page->openEditDialog(configs().loadConfig(QStringLiteral("font_family_term")));
    auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("editInput"));
    input->setText(QStringLiteral(" Noto Sans Mono "));
    test::clickInLoop(dialog->findChild<QPushButton *>(QStringLiteral("editConfirm")));
    settle();
    // Leading and trailing spaces are kept, so the text is not trimmed on save.
    EXPECT_EQ(configs().loadConfig(QStringLiteral("font_family_term"))->value.toText(),
              QStringLiteral(" Noto Sans Mono "));
    // Cancel changes nothing; a click outside the panel closes the dialog.
    dialog = m_page->openEditDialog(configs().loadConfig(QStringLiteral("font_family_term")));
    dialog->findChild<QLineEdit *>(QStringLiteral("editInput"))->setText(QStringLiteral("x"));
    test::clickInLoop(dialog->findChild<QPushButton *>(QStringLiteral("editCancel")));
    dialog = m_page->openEditDialog(configs().loadConfig(QStringLiteral("font_family_term")));
    QPointer<NewDialog> guard(dialog);
    // The point (5, 5) of the dialog widget lies outside its panel.
    test::clickInLoop(dialog, Qt::LeftButton, QPoint(5, 5));
    settle();
    EXPECT_FALSE(guard);
    // Neither the cancelled "x" nor the closed dialog changed the stored text.
    EXPECT_EQ(configs().loadConfig(QStringLiteral("font_family_term"))->value.toText(),
              QStringLiteral(" Noto Sans Mono "));
}

TEST_F(SettingsPage, AChangeThatCannotBeStoredSaysSoAndTheControlShowsTheStoredValue) {
    // A switch turned off while the disk is full comes back on.
    auto *toggle = m_page->row(QStringLiteral("select_copy"))->findChild<ToggleSwitch *>();
    {
        // Room on the disk returns when this scope ends. The assertion makes sure the save really
        // meets a full disk.
        test::DiskFull full;
        ASSERT_TRUE(full.active());
        test::clickInLoop(toggle);
    }
    // The switch turns itself back on because its save failed.
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(configs().loadConfig(QStringLiteral("select_copy"))->value, BoxValue(true));
    EXPECT_EQ(subtitle("select_copy"), QStringLiteral("开启"));
    EXPECT_EQ(errorToasts(), QStringList{QStringLiteral("设置保存失败")});

    // A theme that cannot be stored is neither shown in the list nor switched to.
    auto *theme = m_page->row(QStringLiteral("theme_model"))->findChild<QComboBox *>();
    {
        test::DiskFull full;
        // The real keyboard path is used here because it is the one a user takes through the
        // drop-down.
        chooseInCombo(theme, QStringLiteral("亮色"));
    }
    EXPECT_EQ(theme->currentText(), QStringLiteral("暗色"));
    EXPECT_EQ(mainThemeModel().value(), 1);
    EXPECT_EQ(configs().loadConfig(QStringLiteral("theme_model"))->value, BoxValue(qint64(1)));
    // Toasts add up across this test: one from the switch, a second from the theme, and a third
    // from the dialog below.
    EXPECT_EQ(errorToasts().size(), 2);

    // The text dialog stays open with what was typed.
    NewDialog *dialog =
        m_page->openEditDialog(configs().loadConfig(QStringLiteral("font_family_term")));
    QPointer<NewDialog> guard(dialog);
    auto *input = dialog->findChild<QLineEdit *>(QStringLiteral("editInput"));
    test::clickInLoop(input);
    // End puts the cursor after the prefilled "默认", so the typed X gives "默认X".
    test::keyInLoop(Qt::Key_End);
    test::typeInLoop(QStringLiteral("X"));
    {
        test::DiskFull full;
        test::clickInLoop(dialog->findChild<QPushButton *>(QStringLiteral("editConfirm")));
    }
    ASSERT_TRUE(guard);
    EXPECT_EQ(input->text(), QStringLiteral("默认X"));
    EXPECT_EQ(configs().loadConfig(QStringLiteral("font_family_term"))->value.toText(),
              QStringLiteral("默认"));
    EXPECT_EQ(errorToasts().size(), 3);
    // With room again the same choices go through.
    test::clickInLoop(dialog->findChild<QPushButton *>(QStringLiteral("editConfirm")));
    EXPECT_FALSE(guard);
    EXPECT_EQ(configs().loadConfig(QStringLiteral("font_family_term"))->value.toText(),
              QStringLiteral("默认X"));
    theme = m_page->row(QStringLiteral("theme_model"))->findChild<QComboBox *>();
    chooseInCombo(theme, QStringLiteral("亮色"));
    EXPECT_EQ(mainThemeModel().value(), 2);
    // Sets the app-wide theme model back to 1 after the switch to 2. The stored setting is not
    // reset here.
    mainThemeModel().set(1);
}
