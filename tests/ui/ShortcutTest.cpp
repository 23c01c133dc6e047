/*
 * Tests the terminal's keyboard shortcuts: the eleven stored defaults, their exact key and
 * modifier matching, moving a list stored by an earlier version, key labels, bad stored texts, and
 * the editor widget and overlay that change bindings. Each test starts from a fresh test store
 * with one ConfigServiceLogic. ShortcutLogic reads or creates the "shortcuts" setting with
 * createShortcutsModel and builds its key map from the models. Changes made in ShortcutWidget go
 * through the logic to the store and into the map. BoundView connects the logic's key map to a
 * real TermView, so a test can see whether a key fired an intent or reached the terminal.
 */
#include "AsyncWait.h"
#include "DiskFull.h"
#include "Terminal.h"
#include "TerminalController.h"
#include "TestHome.h"
#include "UserInput.h"
#include "logic/ConfigServiceLogic.h"
#include "term/ShortcutLogic.h"
#include "term/ShortcutWidget.h"
#include "term/TermView.h"
#include "util/Notifier.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

// Index of "close_term" in the default list of eleven.
constexpr int kCloseTerm = 8;
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;

class Shortcuts : public testing::Test {
protected:
    // A fresh test store per test, so each one begins with no stored shortcuts.
    void SetUp() override {
        test::initTestStore();
        m_configs = &Registry::instance().putNew<ConfigServiceLogic>();
    }
    // The stored JSON text of the "shortcuts" setting, or an empty string when none is stored yet.
    QString stored() {
        const ConfigItemPtr item = m_configs->loadConfig(QStringLiteral("shortcuts"));
        return item ? item->value.toText() : QString();
    }
    // Writes raw text, which need not be valid, as the stored shortcut list; the test stops if the
    // write fails.
    void store(const char *json) {
        ASSERT_TRUE(m_configs->updateConfig(QStringLiteral("shortcuts"), QString::fromUtf8(json)));
    }
    ConfigServiceLogic *m_configs = nullptr;
};

// Looks up a bare key press in a map, with no view or focus involved.
std::optional<TermIntent> intentOf(const ShortcutKeyMap &map, int key, Qt::KeyboardModifiers mods) {
    QKeyEvent event(QEvent::KeyPress, key, mods);
    return lookupShortcut(map, &event);
}

// A shown terminal view whose key map runs the logic's bindings; what reaches the terminal is
// collected in sent.
struct BoundView {
    // Declared before controller and view, which both take its address, so it is built first and
    // destroyed last.
    Terminal terminal{Terminal::kSessionHistory, 40, 10};
    TerminalController controller{&terminal};
    QWidget window;
    TermView *view;
    QString sent;
    QList<TermIntent> fired;

    explicit BoundView(ShortcutLogic &logic) {
        // The window owns the view and deletes it.
        view = new TermView(&terminal, &controller, &window);
        // A key the map binds adds its intent to fired and goes no further; any other key reaches
        // the terminal.
        view->setKeyMap(logic.keyMapHook([this](TermIntent intent) { fired << intent; }));
        terminal.setOutputHook([this](const QString &text) { sent += text; });
        window.resize(500, 300);
        view->resize(window.size());
        window.show();
        // Key events from QTest only arrive at a focused view in the active window.
        QApplication::setActiveWindow(&window);
        view->setFocus();
    }
};

} // namespace

TEST_F(Shortcuts, FirstStartStoresTheElevenDefaults) {
    ASSERT_TRUE(stored().isEmpty());
    ShortcutLogic logic(m_configs);
    logic.createShortcutsModel();
    // With nothing stored, the model list becomes the defaults and is written at once.
    EXPECT_EQ(logic.shortcutModels.value(), defaultShortcutModels());
    auto read = shortcutModelsFromJson(stored());
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(*read, defaultShortcutModels());
    ASSERT_EQ(read->size(), 11);
    EXPECT_EQ((*read)[6].targetKey, "TAB");
    EXPECT_EQ((*read)[10].name, "font_miniSh_term");

    // A later start reads the stored list, changes included, and stores nothing new.
    ShortcutModel changed = logic.shortcutModels.value()[1];
    changed.isAltEnabled = true;
    ASSERT_TRUE(logic.updateShortcutModel(1, changed));
    ShortcutLogic again(m_configs);
    again.createShortcutsModel();
    EXPECT_TRUE(again.shortcutModels.value()[1].isAltEnabled);
    EXPECT_EQ(again.shortcutModels.value().size(), 11);
}

struct Combo {
    int key;
    Qt::KeyboardModifiers mods;
    // Empty when the combination must not be bound, so the key goes on to the terminal.
    std::optional<TermIntent> intent;
};

TEST_F(Shortcuts, DefaultsBindExactModifierStates) {
    ShortcutLogic logic(m_configs);
    logic.createShortcutsModel();
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const Combo cases[] = {
        {Qt::Key_F1, ctrl, TermIntent::OpenHelp},
        {Qt::Key_C, ctrlShift, TermIntent::Copy},
        {Qt::Key_V, ctrlShift, TermIntent::Paste},
        {Qt::Key_A, ctrlShift, TermIntent::AllSelect},
        {Qt::Key_R, ctrlShift, TermIntent::Ai},
        {Qt::Key_N, ctrlShift, TermIntent::CopyTerm},
        {Qt::Key_Tab, ctrl, TermIntent::NextTerm},
        {Qt::Key_Backtab, ctrlShift, TermIntent::PreviousTerm}, // Shift+Tab arrives as Backtab
        {Qt::Key_Tab, ctrlShift, TermIntent::PreviousTerm},
        {Qt::Key_W, ctrlShift, TermIntent::CloseTerm},
        {Qt::Key_Equal, ctrl, TermIntent::FontAdd},
        {Qt::Key_Minus, ctrl, TermIntent::FontMini},
        // The shell's keys and the desktop's stay theirs.
        {Qt::Key_W, ctrl, std::nullopt},
        {Qt::Key_A, ctrl, std::nullopt},
        {Qt::Key_R, ctrl, std::nullopt},
        {Qt::Key_N, ctrl, std::nullopt},
        {Qt::Key_Tab, Qt::AltModifier, std::nullopt},
        {Qt::Key_Q, Qt::AltModifier, std::nullopt},
        // Any other modifier state is another combination.
        {Qt::Key_C, ctrl, std::nullopt},
        {Qt::Key_C, ctrlShift | Qt::AltModifier, std::nullopt},
        {Qt::Key_C, ctrlShift | Qt::MetaModifier, std::nullopt},
        {Qt::Key_W, kNone, std::nullopt},
        {Qt::Key_Tab, kNone, std::nullopt},
        {Qt::Key_F1, kNone, std::nullopt},
    };
    for (const Combo &c : cases) {
        // Only the key and the exact modifier set are looked up, with no text attached.
        QKeyEvent event(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(logic.intentFor(&event), c.intent)
            << QKeySequence(c.key | c.mods.toInt()).toString().toStdString();
    }
}

TEST_F(Shortcuts, AnEarlierStoredListMovesOnlyItsUnchangedDefaults) {
    // What the earlier version stored: QJsonObject's sorted keys, its own defaults.
    auto earlierText = [](const QList<ShortcutModel> &models) {
        QJsonArray array;
        for (const ShortcutModel &m : models)
            array.append(m.toJson());
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    };
    QList<ShortcutModel> stored = earlierDefaultShortcutModels();
    // The user had moved "close_term" to Ctrl+Q and turned Shift on for "ai".
    stored[8].targetKey = QStringLiteral("Q");
    stored[4].isShiftEnabled = true;
    // Checked first so the test is known to exercise the migration path.
    ASSERT_TRUE(isEarlierShortcutText(earlierText(stored)));
    store(earlierText(stored).toUtf8().constData());

    ShortcutLogic logic(m_configs);
    // Reading the earlier text replaces each entry still at its earlier default with this
    // version's default, keeps entries the user changed, and stores the result.
    logic.createShortcutsModel();
    const QList<ShortcutModel> defaults = defaultShortcutModels();
    struct Case {
        int index;
        bool ctrl, shift, alt;
        const char *key;
    } cases[] = {
        {0, true, false, false, "F1"},  // unchanged default, same in both versions
        {3, true, true, false, "A"},    // Ctrl+A → Ctrl+Shift+A
        {4, true, true, false, "R"},    // changed by the user: kept as they left it
        {5, true, true, false, "N"},    // Ctrl+N → Ctrl+Shift+N
        {6, true, false, false, "TAB"}, // Alt+Tab → Ctrl+Tab
        {7, true, true, false, "TAB"},  // Alt+Q → Ctrl+Shift+Tab
        {8, true, false, false, "Q"},   // changed by the user: kept
        {9, true, false, false, "="},
    };
    const QList<ShortcutModel> &models = logic.shortcutModels.value();
    ASSERT_EQ(models.size(), 11);
    for (const Case &c : cases) {
        const ShortcutModel &m = models[c.index];
        // Names and descriptions always come from this version's defaults.
        EXPECT_EQ(m.name, defaults[c.index].name);
        EXPECT_EQ(m.description, defaults[c.index].description);
        EXPECT_EQ(m.isCtrlEnabled, c.ctrl) << m.name.toStdString();
        EXPECT_EQ(m.isShiftEnabled, c.shift) << m.name.toStdString();
        EXPECT_EQ(m.isAltEnabled, c.alt) << m.name.toStdString();
        EXPECT_EQ(m.targetKey, c.key) << m.name.toStdString();
    }
    // Stored once in this version's form; a later start changes nothing, even a binding the
    // user sets back to an earlier default.
    EXPECT_FALSE(isEarlierShortcutText(this->stored()));
    auto read = shortcutModelsFromJson(this->stored());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, models);
    ShortcutModel back = models[3];
    // Now matches the earlier default for index 3, but since the stored text is no longer in the
    // earlier form it is not moved again.
    back.isShiftEnabled = false; // Ctrl+A again, by choice
    ASSERT_TRUE(logic.updateShortcutModel(3, back));
    ShortcutLogic again(m_configs);
    again.createShortcutsModel();
    EXPECT_FALSE(again.shortcutModels.value()[3].isShiftEnabled);

    // A list this version wrote is read as it is.
    EXPECT_FALSE(isEarlierShortcutText(shortcutModelsToJson(earlierDefaultShortcutModels())));
    // Moving a list that holds no earlier defaults returns it unchanged.
    EXPECT_EQ(migrateEarlierShortcuts(defaults), defaults);
}

TEST_F(Shortcuts, KeyLabelsFindTheirKeysWhateverTheCase) {
    const std::pair<const char *, int> cases[] = {
        {"TAB", Qt::Key_Tab},       {"tab", Qt::Key_Tab},    {"f1", Qt::Key_F1},
        {"F12", Qt::Key_F12},       {"w", Qt::Key_W},        {"=", Qt::Key_Equal},
        {"-", Qt::Key_Minus},       {"Esc", Qt::Key_Escape}, {"Space", Qt::Key_Space},
        {"Return", Qt::Key_Return},
    };
    // Labels match in any case and in short names such as "Esc". The label a key is stored under
    // must find the same key.
    for (const auto &[label, key] : cases) {
        EXPECT_EQ(shortcutKeyForLabel(QString::fromLatin1(label)), key) << label;
        // What capture stores finds the same key again.
        EXPECT_EQ(shortcutKeyForLabel(shortcutKeyLabel(key)), key) << label;
    }
    EXPECT_EQ(shortcutKeyLabel(Qt::Key_Tab), "Tab");
    // Backtab, which is Tab pressed with Shift, is stored under the Tab label.
    EXPECT_EQ(shortcutKeyLabel(Qt::Key_Backtab), "Tab");
    EXPECT_EQ(shortcutKeyForLabel(QStringLiteral("NoSuchKey")), std::nullopt);
    EXPECT_EQ(shortcutKeyForLabel(QString()), std::nullopt);
}

TEST_F(Shortcuts, UnknownNamesRaiseAndLeaveTheKeyMapAsItWas) {
    // Every default name maps to an intent.
    for (const ShortcutModel &model : defaultShortcutModels())
        EXPECT_NO_THROW(getIntent(model.name)) << model.name.toStdString();
    try {
        getIntent(QStringLiteral("open_door"));
        FAIL() << "no error";
    } catch (const std::exception &error) {
        EXPECT_STREQ(error.what(), "Unknown shortcut name: open_door");
    }
    ShortcutLogic logic(m_configs);
    logic.createShortcutsModel();
    QList<ShortcutModel> models = logic.shortcutModels.value();
    models.append({QStringLiteral("open_door"), QStringLiteral("?"), true, false, false,
                   QStringLiteral("D")});
    // One unknown name makes the whole generation throw.
    EXPECT_THROW(generateShortcuts(models), UnknownShortcutError);
    logic.shortcutModels.set(models);
    logic.createShortcuts();
    // The failed rebuild leaves the earlier map of eleven in place, and the unknown entry's Ctrl+D
    // stays unbound.
    EXPECT_EQ(logic.shortcuts.value().size(), 11);
    EXPECT_EQ(intentOf(logic.shortcuts.value(), Qt::Key_D, Qt::ControlModifier), std::nullopt);
}

TEST_F(Shortcuts, TabIsCapturedAsTabShownAsTABAndBindsTheTabKey) {
    ShortcutLogic logic(m_configs);
    logic.createShortcutsModel();
    QWidget window;
    window.resize(900, 700);
    // The window owns the editor; its key box for close_term starts at the default key W.
    auto *editor = new ShortcutWidget(logic, &window);
    auto *other = new QPushButton(QStringLiteral("next"), &window);
    other->move(0, 650);
    window.show();
    QApplication::setActiveWindow(&window);
    ShortcutKeyBox *box = editor->keyBox(kCloseTerm);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "W");

    test::clickInLoop(box);
    ASSERT_TRUE(box->hasFocus());
    // Tab would normally move focus to the next button; the box takes it as the key to capture.
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_FALSE(other->hasFocus()); // the Tab was the box's, not a focus move
    // Capture stores the label "Tab", the box shows it as "TAB", and the stored text carries
    // "Tab".
    EXPECT_EQ(logic.shortcutModels.value()[kCloseTerm].targetKey, "Tab");
    EXPECT_EQ(editor->keyBox(kCloseTerm)->text(), "TAB");
    EXPECT_TRUE(stored().contains(QStringLiteral("\"targetKey\":\"Tab\"")));

    // "close_term" keeps Ctrl and Shift: its key is now Ctrl+Shift+Tab.
    BoundView bound(logic);
    // Shift+Tab arrives as Backtab, so Ctrl+Shift+Tab is sent that way and must match the new
    // binding.
    QTest::keyClick(bound.view, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(bound.fired, QList<TermIntent>{TermIntent::CloseTerm});
    QTest::keyClick(bound.view, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    // The old Ctrl+Shift+W no longer fires.
    EXPECT_EQ(bound.fired.size(), 1);
    EXPECT_EQ(bound.sent, QStringLiteral("\x17")); // Ctrl+Shift+W reaches the terminal again
}

TEST_F(Shortcuts, TurningOffCtrlOfCloseTermBindsWAloneAndKeepsItFromTheShell) {
    ShortcutLogic logic(m_configs);
    logic.createShortcutsModel();
    QWidget window;
    window.resize(900, 700);
    auto *editor = new ShortcutWidget(logic, &window);
    window.show();
    // Its default is Ctrl+Shift+W: both off leave W alone.
    for (const QString &modifier : {QStringLiteral("Ctrl"), QStringLiteral("Shift")}) {
        // One toggle button per modifier per entry, found by its label.
        QPushButton *toggle = editor->toggle(kCloseTerm, modifier);
        ASSERT_TRUE(toggle);
        EXPECT_TRUE(toggle->isChecked());
        test::clickInLoop(toggle);
        EXPECT_FALSE(editor->toggle(kCloseTerm, modifier)->isChecked());
    }
    EXPECT_FALSE(logic.shortcutModels.value()[kCloseTerm].isCtrlEnabled);
    EXPECT_FALSE(logic.shortcutModels.value()[kCloseTerm].isShiftEnabled);
    // Each toggle click is stored at once, not on a later save.
    auto read = shortcutModelsFromJson(stored());
    ASSERT_TRUE(read);
    EXPECT_FALSE((*read)[kCloseTerm].isCtrlEnabled);
    EXPECT_FALSE((*read)[kCloseTerm].isShiftEnabled);

    BoundView bound(logic);
    QTest::keyClick(bound.view, Qt::Key_W);
    // The bare W now fires close_term and is not typed into the terminal.
    EXPECT_EQ(bound.fired, QList<TermIntent>{TermIntent::CloseTerm});
    EXPECT_EQ(bound.sent, QString());
    // Other keys still reach the terminal as text.
    QTest::keyClick(bound.view, Qt::Key_E);
    EXPECT_EQ(bound.sent, "e");

    // A change the disk refuses is neither shown nor bound, and the user hears why.
    QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
    {
        test::DiskFull full;
        ASSERT_TRUE(full.active());
        // The store refuses this write, so the toggle, the model and the map keep Ctrl off.
        test::clickInLoop(editor->toggle(kCloseTerm, QStringLiteral("Ctrl")));
    }
    EXPECT_FALSE(editor->toggle(kCloseTerm, QStringLiteral("Ctrl"))->isChecked());
    EXPECT_FALSE(logic.shortcutModels.value()[kCloseTerm].isCtrlEnabled);
    // Exactly one toast, for the failed write.
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0][0].toString(), QStringLiteral("设置保存失败"));
    // The binding is still plain W: it fires again and nothing is typed.
    QTest::keyClick(bound.view, Qt::Key_W);
    EXPECT_EQ(bound.fired.size(), 2);
    EXPECT_EQ(bound.sent, "e");

    // And back on: W is typed again.
    test::clickInLoop(editor->toggle(kCloseTerm, QStringLiteral("Ctrl")));
    QTest::keyClick(bound.view, Qt::Key_W);
    EXPECT_EQ(bound.sent, "ew");
}

TEST_F(Shortcuts, AStoredListWithoutKeysBindsNothingAndShowsNone) {
    // Missing and null fields read as off or empty, so an entry without targetKey has no key.
    store(
        R"([{"name":"copy","description":"复制终端内容","isCtrlEnabled":true,"isShiftEnabled":true},
              {"name":"close_term","description":"关闭当前标签","isCtrlEnabled":null,
               "targetKey":null},
              {"name":"paste","description":"粘贴内容到终端"}])");
    ShortcutLogic logic(m_configs);
    logic.createShortcutsModel();
    const QList<ShortcutModel> &models = logic.shortcutModels.value();
    ASSERT_EQ(models.size(), 3);
    EXPECT_TRUE(models[0].isCtrlEnabled && models[0].isShiftEnabled && !models[0].isAltEnabled);
    EXPECT_FALSE(models[1].isCtrlEnabled);
    for (const ShortcutModel &model : models)
        EXPECT_EQ(model.targetKey, QString());
    // Entries with no key bind nothing, so the map is empty.
    EXPECT_TRUE(logic.shortcuts.value().isEmpty());

    QWidget window;
    auto *editor = new ShortcutWidget(logic, &window);
    ASSERT_EQ(editor->cellCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(editor->keyBox(i)->text(), "None");
    // The stored text is not replaced by the defaults.
    EXPECT_FALSE(stored().contains(QStringLiteral("open_help")));
}

TEST_F(Shortcuts, UnreadableStoredTextsAreRejected) {
    // Rejected in turn: broken JSON, an object instead of a list, a list item that is not an
    // object, a name that is not text, and an entry without a description.
    const char *bad[] = {
        "{",
        R"({"name":"copy"})",
        R"([1])",
        R"([{"name":1,"description":"x"}])",
        R"([{"name":"copy"}])",
    };
    for (const char *text : bad)
        EXPECT_FALSE(shortcutModelsFromJson(QString::fromUtf8(text))) << text;
}

TEST_F(Shortcuts, TheOverlayClosesToZeroAndTheHelpShortcutReopensIt) {
    ShortcutLogic logic(m_configs);
    logic.createShortcutsModel();
    QWidget window;
    window.resize(1300, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    // The window is 1300 x 800, so the overlay is 800 wide and 480 high.
    ShortcutOverlay *overlay = showShortcutOverlayWidget(logic, &window);
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->overlayHeight(), 480);
    // 800 wide, centred, its bottom 20 % of the window height above the window's bottom.
    EXPECT_EQ(overlay->geometry(), QRect(250, 160, 800, 480));
    EXPECT_EQ(overlay->editor()->cellCount(), 11);

    // Closing brings the height to 0 and hides the overlay without removing it.
    test::clickInLoop(overlay->closeButton());
    EXPECT_EQ(overlay->overlayHeight(), 0);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(window.findChildren<ShortcutOverlay *>().size(), 1); // collapsed, not removed

    // A second show returns the same overlay at full height and gives it focus, and no second one
    // is created.
    EXPECT_EQ(showShortcutOverlayWidget(logic, &window), overlay);
    EXPECT_EQ(overlay->overlayHeight(), 480);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(overlay->hasFocus());
    EXPECT_EQ(window.findChildren<ShortcutOverlay *>().size(), 1);
}

TEST_F(Shortcuts, FontSizeActionsStoreTheSizePlusOrMinusOne) {
    ShortcutLogic logic(m_configs);
    // Each step changes the stored term_font_size by one and returns the new value, here 16 → 17 →
    // 16.
    EXPECT_EQ(logic.changeTermFontSize(+1), 17);
    EXPECT_EQ(m_configs->loadConfig(QStringLiteral("term_font_size"))->value.toInt(), 17);
    EXPECT_EQ(logic.changeTermFontSize(-1), 16);
    EXPECT_EQ(m_configs->loadConfig(QStringLiteral("term_font_size"))->value.toInt(), 16);
    ASSERT_TRUE(m_configs->updateConfig(QStringLiteral("term_font_size"), qint64(6)));
    // A decrease from 6 leaves 6.
    EXPECT_EQ(logic.changeTermFontSize(-1), 6);
}
