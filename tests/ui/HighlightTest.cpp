/*
 * Checks highlight rules end to end: a fresh store seeds one address rule, colour texts parse to
 * ARGB values, and HighlightApplier recolours a Terminal's cells from the rules in a
 * HighlightState. Rules come either from the store through HighlightServiceLogic or from a local
 * HighlightState the applier is built on, and a new list set on that state reaches the next apply
 * call. One test writes random output to two terminals and requires the applier's incremental
 * passes to leave the same cells as a full rescan with changeTextColorExp. The last test drives
 * the settings page's dialogs to add, refuse, edit and delete rules, reading the results back from
 * the service.
 */
#include "AsyncWait.h"
#include "Terminal.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/BlurPanel.h"
#include "common/NewDialog.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/HighlightServiceLogic.h"
#include "settings/ConfigsPage.h"
#include "store/HiveHelper.h"
#include "term/HighlightApplier.h"
#include "term/HighlightSettingsPage.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

// The ARGB value of the seeded rule's colour "#55A9D3": six hex digits get an opaque FF alpha, as
// the parse cases below show.
constexpr uint32_t kIpColor = 0xFF55A9D3;

// Each rule gets a random UUID without braces, so rules made in one test never share an id; the
// name defaults to "r".
HighlightModelPtr rule(const char *regex, const char *color, const char *name = "r") {
    auto r = std::make_shared<HighlightModel>();
    r->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r->name = QString::fromUtf8(name);
    r->regex = QString::fromUtf8(regex);
    r->color = QString::fromUtf8(color);
    r->createdAt = QDateTime::currentDateTime();
    return r;
}

// The colours of the line's cells from..to (inclusive) as one list.
QList<uint32_t> foregrounds(const Terminal &t, int line, int from, int to) {
    // Both bounds are inclusive: columns 4 to 14 give 11 entries.
    QList<uint32_t> out;
    for (int x = from; x <= to; ++x)
        out << t.cell(x, line).fg;
    return out;
}

// Index of the first line whose text contains text, or -1; indices below historySize() are
// scroll-back lines, as a later test relies on.
int lineOf(const Terminal &t, const QString &text) {
    for (int i = 0; i < t.lineCount(); ++i)
        if (t.lineText(i).contains(text))
            return i;
    return -1;
}

// Each test starts from initTestStore(); service() goes back to the registry on every call instead
// of holding a reference across Registry::instance().clear().
class Highlights : public testing::Test {
protected:
    void SetUp() override { test::initTestStore(); }
    HighlightServiceLogic &service() {
        return Registry::instance().putNew<HighlightServiceLogic>();
    }
};

} // namespace

TEST_F(Highlights, AFreshStoreHasTheIpRuleAndColoursAddressesWithIt) {
    const QList<HighlightModelPtr> rules = service().state().highlights.value();
    // A fresh store holds exactly the address rule, with a version-4 (random) UUID as its id.
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0]->name, "ip地址");
    EXPECT_EQ(rules[0]->regex, "(\\d+\\.){3}\\d+(:\\d+)?");
    EXPECT_EQ(rules[0]->color, "#55A9D3");
    EXPECT_EQ(QUuid::fromString(rules[0]->id).version(), QUuid::Random);

    Terminal terminal;
    // The SGR sequences take no cells, so "ssh" fills columns 0-2, a space column 3, and the
    // address with its port columns 4-14, eleven cells; the space after it at column 15 keeps its
    // colour.
    terminal.writeBytes("\x1b[31mssh\x1b[0m 10.0.0.1:22 ok\r\n");
    // Built without a state, the applier still colours with the store's rule.
    HighlightApplier applier;
    applier.apply(&terminal);
    const int line = lineOf(terminal, QStringLiteral("10.0.0.1:22"));
    ASSERT_GE(line, 0);
    EXPECT_EQ(foregrounds(terminal, line, 4, 14), QList<uint32_t>(11, kIpColor));
    EXPECT_NE(terminal.cell(3, line).fg, kIpColor);
    EXPECT_NE(terminal.cell(15, line).fg, kIpColor);
    // Only the foreground changes; the background stays 0.
    EXPECT_EQ(terminal.cell(4, line).bg, 0u);
}

TEST_F(Highlights, DeletingEveryRuleLastsUntilTheNextStart) {
    const QString first = service().state().highlights.value().at(0)->id;
    ASSERT_TRUE(service().deleteHighlight(first));
    EXPECT_TRUE(service().state().highlights.value().isEmpty());
    // A new process on the same data folder.
    Registry::instance().clear();
    HiveHelper::instance().reset();
    test::initTestStore();
    const QList<HighlightModelPtr> rules = service().state().highlights.value();
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0]->name, "ip地址");
    // Deleting every rule does not survive a restart: the address rule is seeded again, under a
    // new id.
    EXPECT_NE(rules[0]->id, first);
    // A store that holds rules is left as it is.
    ASSERT_TRUE(service().addHighlight(rule("x", "#fff")));
    Registry::instance().clear();
    HiveHelper::instance().reset();
    test::initTestStore();
    // Two rules, the one seeded at the earlier start and x: a store that is not empty is not
    // seeded a third time.
    EXPECT_EQ(service().state().highlights.value().size(), 2);
}

TEST(HighlightColor, ReadsThreeSixOrEightHexDigits) {
    // Three digits double each one and add an opaque alpha ("F53" gives 0xFFFF5533); eight digits
    // put the alpha first ("#80112233" keeps 0x80); one leading '#' is optional; surrounding
    // spaces, five or seven digits, non-hex letters and an empty text give no value.
    const std::pair<const char *, std::optional<quint32>> cases[] = {
        {"F53", 0xFFFF5533},        {"#f53", 0xFFFF5533},      {"#55A9D3", 0xFF55A9D3},
        {"55a9d3", 0xFF55A9D3},     {"#80112233", 0x80112233}, {"00000000", 0x00000000},
        {"#12345", std::nullopt},   {"", std::nullopt},        {"#", std::nullopt},
        {"##123", std::nullopt},    {"#GG0000", std::nullopt}, {" #123", std::nullopt},
        {"#1234567", std::nullopt}, {"red", std::nullopt},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(parseHighlightColor(QString::fromLatin1(text)), value) << text;
}

TEST_F(Highlights, UnusableRulesAreSkippedAndLaterRulesWin) {
    HighlightState state;
    // The applier is built on state before any rule is set; state.highlights.set then supplies the
    // list it reads.
    HighlightApplier applier(&state);
    state.highlights.set({
        rule("\\d+", "#FF0000"), // digits red
        rule("x", "#12345"),     // not a colour: skipped
        rule("(", "#00FF00"),    // not a pattern: skipped
        rule("23", "#0000FF"),   // blue over the red
    });
    // Of four rules only two are used: the five-digit colour and the unbalanced pattern are
    // dropped.
    EXPECT_EQ(applier.ruleCount(), 2);
    Terminal terminal;
    terminal.writeBytes("x123x\r\n");
    applier.apply(&terminal);
    // In "x123x" the digit rule paints columns 1-3 red and the later "23" rule repaints columns
    // 2-3 blue; both x cells keep 0.
    EXPECT_EQ(foregrounds(terminal, 0, 0, 4),
              (QList<uint32_t>{0, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF, 0}));
    // A wide character takes two cells; both are coloured.
    state.highlights.set({rule("北京", "#00FF00")});
    // Each of these characters fills two cells, 到 0-1, 北 2-3, 京 4-5, 了 6-7, so the match covers
    // columns 2-5 and column 6 stays 0.
    terminal.writeBytes("到北京了\r\n");
    applier.apply(&terminal);
    EXPECT_EQ(foregrounds(terminal, 1, 0, 6),
              (QList<uint32_t>{0, 0, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0}));
}

TEST_F(Highlights, NothingIsColouredWhileTheRightPaneHoldsSessions) {
    HighlightState state;
    state.highlights.set({rule("(\\d+\\.){3}\\d+(:\\d+)?", "#55A9D3")});
    HighlightApplier applier(&state);
    // A terminal with 5 rows takes eight lines, so the first of them move into the scroll-back.
    Terminal terminal(Terminal::kSessionHistory, 40, 5);
    for (int i = 0; i < 8; ++i)
        terminal.writeBytes(QStringLiteral("host 192.168.1.%1\r\n").arg(i).toUtf8().constData());
    // With the second argument true the pass scans nothing, returns 0 and leaves every foreground
    // at 0.
    EXPECT_EQ(applier.apply(&terminal, true), 0);
    for (int i = 0; i < terminal.lineCount(); ++i)
        for (int x = 0; x < terminal.columns(); ++x)
            ASSERT_EQ(terminal.cell(x, i).fg, 0u);
    // Once the pane is single again, the lines that scrolled away meanwhile are coloured too.
    applier.apply(&terminal, false);
    // The first line written is now in the scroll-back; its address starts at column 5, after
    // "host ".
    const int oldest = lineOf(terminal, QStringLiteral("192.168.1.0"));
    ASSERT_GE(oldest, 0);
    ASSERT_LT(oldest, terminal.historySize());
    EXPECT_EQ(terminal.cell(5, oldest).fg, kIpColor);
}

// The same output goes to two terminals; after every write one gets a pass of the applier and
// the other a rescan of its whole buffer with every rule. Their cells must stay equal, while the
// applier looks only at the screen and the lines that scrolled into the scroll-back since.
TEST_F(Highlights, IncrementalPassesEqualAFullRescan) {
    HighlightState state;
    // Besides three usable rules, one pattern does not compile and one colour does not parse, so
    // both sides must pass over them alike.
    QList<HighlightModelPtr> rules{rule("(\\d+\\.){3}\\d+(:\\d+)?", "#55A9D3"),
                                   rule("ERROR|WARN", "#FF5733"), rule("\\bok\\b", "0F0"),
                                   rule("[", "#FFFFFF"), rule("4\\d", "#12345")};
    state.highlights.set(rules);
    HighlightApplier applier(&state);
    const int rows = 12;
    // Both terminals are built with the same three values; the scroll-back reaches 200 lines by
    // the end and the screen starts at 12 rows.
    Terminal incremental(200, 50, rows);
    Terminal full(200, 50, rows);
    // Recolours the whole buffer with every rule whose colour parses, in list order, so later
    // rules paint over earlier ones as they do in the applier.
    auto rescan = [&] {
        for (const HighlightModelPtr &r : state.highlights.value())
            if (auto color = parseHighlightColor(r->color))
                full.changeTextColorExp(r->regex, *color, 0);
    };
    // An ASSERT inside a lambda only returns from the lambda, so the loop checks HasFatalFailure
    // after each step to stop at the first mismatch.
    auto same = [&](int step) {
        ASSERT_EQ(incremental.lineCount(), full.lineCount()) << step;
        for (int i = 0; i < full.lineCount(); ++i)
            for (int x = 0; x < int(full.line(i).cells.size()); ++x)
                ASSERT_EQ(incremental.cell(x, i), full.cell(x, i))
                    << "step " << step << " line " << i << " column " << x;
    };

    // A fixed seed makes each run write the same chunks, so a failing step number reproduces.
    QRandomGenerator random(42);
    // Words the rules match, mixed with escape sequences that erase the line, home the cursor,
    // move it to row 5 column 3, return the carriage and erase above the cursor, plus wide
    // characters and an address with a port.
    const char *words[] = {
        "ok",      "ERROR",  "WARN",      "10.0.0.", "x",       "42",    "\x1b[32mgreen\x1b[0m",
        "\x1b[2K", "\x1b[H", "\x1b[5;3H", "\r",      "\x1b[1J", "北京 ", "1.2.3.4:5"};
    int scannedSteady = 0;
    for (int step = 0; step < 800; ++step) {
        QByteArray chunk;
        // Between one and eleven pieces per step, since the upper bound is exclusive; each is a
        // word, a number below 300, and a line break or a space.
        const int pieces = random.bounded(1, 12);
        for (int p = 0; p < pieces; ++p) {
            chunk += words[random.bounded(int(std::size(words)))];
            chunk += QByteArray::number(random.bounded(300));
            chunk += random.bounded(2) == 0 ? "\r\n" : " ";
        }
        // Steps 50, 147, 244 and so on wrap the chunk in entering and leaving the alternate
        // screen.
        if (step % 97 == 50) { // the alternate screen comes and goes
            chunk.prepend("\x1b[?1049h");
            chunk += "\x1b[?1049l";
        }
        if (step == 200 || step == 260) {
            // Growing pulls scroll-back lines onto the screen; the output then rewrites them
            // and scrolls them back before the next pass.
            const int r = step == 200 ? rows + 6 : rows - 4;
            // Step 200 grows the screen to 18 rows and step 260 shrinks it to 8; after the
            // rewritten top lines, "\x1b[99;1H" puts the cursor on the bottom row and r line feeds
            // push the whole screen into the scroll-back.
            incremental.resize(50, r);
            full.resize(50, r);
            chunk.prepend("\x1b[H7.7.7.7 ok\r\n8.8.8.8\x1b[K\r\n");
            chunk += QByteArray("\x1b[99;1H") + QByteArray("\r\n").repeated(r);
        }
        // Dropped plus held lines is the count of lines that ever entered the scroll-back, which
        // keeps growing when a full history drops one line per new one: 500 dropped and 200 held
        // give 700, and three more lines give 703, three entered.
        const int64_t topBefore = incremental.droppedLines() + incremental.historySize();
        incremental.writeBytes(chunk.constData());
        full.writeBytes(chunk.constData());
        if (step == 150) {
            // Clearing comes after the write and before the pass, so the pass sees the cleared
            // buffer.
            incremental.clear();
            full.clear();
        }
        if (step == 300) // a changed rule list colours the whole buffer again
            state.highlights.set({rules[1], rules[0], rule("\\d+", "#ABCDEF")});
        // apply returns how many lines it scanned; the full rescan and the cell comparison follow
        // every pass.
        const int scanned = applier.apply(&incremental);
        rescan();
        same(step);
        // Once the rule change at step 300 is behind it and outside the alternate screen, a pass
        // may scan at most the screen plus the lines that entered: 8 rows and 3 new lines allow
        // 11.
        if (step > 310 && !incremental.isAlternateScreen()) {
            const int64_t entered =
                incremental.droppedLines() + incremental.historySize() - topBefore;
            EXPECT_LE(scanned, incremental.rows() + entered) << step;
            scannedSteady = std::max(scannedSteady, scanned);
        }
        if (testing::Test::HasFatalFailure())
            return;
    }
    // The scroll-back has filled and dropped its oldest lines.
    EXPECT_EQ(incremental.historySize(), 200);
    // The history is full and has dropped lines, yet the largest steady pass stayed under 100
    // lines, well below a rescan of all 200 plus the screen.
    EXPECT_GT(incremental.droppedLines(), 0);
    EXPECT_LT(scannedSteady, 100);
}

TEST_F(Highlights, SettingsPageListsAddsEditsAndDeletesRules) {
    // A ConfigServiceLogic is put in the registry before the settings page is built.
    Registry::instance().putNew<ConfigServiceLogic>();
    QWidget window;
    window.resize(1300, 800);
    auto *configs = new ConfigsPage(&window);
    configs->resize(window.size());
    window.show();
    QApplication::setActiveWindow(&window);

    // The settings page's highlight entry opens the rules in a dialog 500 px wide.
    QToolButton *entry = nullptr;
    // The entry is the tool button whose "opens" property reads highlights; with several, the last
    // one found is kept.
    for (QToolButton *button : configs->findChildren<QToolButton *>())
        if (button->property("opens").toString() == QLatin1String("highlights"))
            entry = button;
    ASSERT_TRUE(entry);
    test::clickInLoop(entry);
    auto *page = window.findChild<HighlightSettingsPage *>();
    ASSERT_TRUE(page);
    // The page sits two parents below the NewDialog, whose panel is 500 px wide.
    auto *dialog = qobject_cast<NewDialog *>(page->parentWidget()->parentWidget());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->panel()->width(), 500);
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("highlightTitle"))->text(),
              "自定义高亮设置");

    // Runs events for 10 ms first so rebuilt cards are in place, then lists each card not hidden
    // as "name|regex"; isHidden tests the card's own flag, so a card counts even while an ancestor
    // is hidden.
    auto cards = [&] {
        QStringList out;
        test::runEventsFor(10ms);
        for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("highlightCard")))
            if (!card->isHidden())
                out << card->findChild<QLabel *>(QStringLiteral("highlightName"))->text() + "|" +
                           card->findChild<QLabel *>(QStringLiteral("highlightRegex"))->text();
        return out;
    };
    EXPECT_EQ(cards(), QStringList{"ip地址|(\\d+\\.){3}\\d+(:\\d+)?"});

    // Add: the texts are stored as typed, with a new id.
    test::clickInLoop(page->addButton());
    auto *add = window.findChild<QWidget *>(QStringLiteral("highlightRuleDialog"));
    ASSERT_TRUE(add);
    EXPECT_EQ(add->findChild<QLabel *>(QStringLiteral("highlightRuleTitle"))->text(), "添加高亮");
    add->findChild<QLineEdit *>(QStringLiteral("highlightNameInput"))->setText("错误");
    add->findChild<QLineEdit *>(QStringLiteral("highlightRegexInput"))->setText("ERROR");
    add->findChild<QLineEdit *>(QStringLiteral("highlightColorInput"))->setText("#12345");
    QPushButton *confirm = add->findChild<QPushButton *>(QStringLiteral("highlightConfirm"));
    EXPECT_EQ(confirm->text(), "添加");
    // A rule that could never colour anything is not stored: the reasons show under the fields.
    auto *regexInput = add->findChild<QLineEdit *>(QStringLiteral("highlightRegexInput"));
    auto *colorInput = add->findChild<QLineEdit *>(QStringLiteral("highlightColorInput"));
    auto *regexError = add->findChild<QLabel *>(QStringLiteral("highlightRegexInputError"));
    auto *colorError = add->findChild<QLabel *>(QStringLiteral("highlightColorInputError"));
    // Each case gives texts that must be refused and which error labels must show: an empty
    // pattern counts as bad, and "[a-" with an empty colour shows both errors.
    const struct {
        const char *regex, *color;
        bool regexBad, colorBad;
    } refused[] = {{"ERROR", "#12345", false, true},
                   {"(unclosed", "#FF5733", true, false},
                   {"", "F53", true, false},
                   {"ok", "zz", false, true},
                   {"[a-", "", true, true}};
    for (const auto &c : refused) {
        regexInput->setText(QString::fromUtf8(c.regex));
        colorInput->setText(QString::fromUtf8(c.color));
        test::clickInLoop(confirm);
        // A refused case stores nothing and leaves the dialog open.
        EXPECT_EQ(service().state().highlights.value().size(), 1) << c.regex << " " << c.color;
        EXPECT_TRUE(add->isVisible());
        EXPECT_EQ(regexError->isVisible(), c.regexBad) << c.regex;
        EXPECT_EQ(colorError->isVisible(), c.colorBad) << c.color;
    }
    regexInput->setText(QStringLiteral("ERROR"));
    colorInput->setText(QStringLiteral("F53"));
    test::clickInLoop(confirm);
    QList<HighlightModelPtr> rules = service().state().highlights.value();
    ASSERT_EQ(rules.size(), 2);
    // The service's order is not relied on, so the added rule is picked by name.
    HighlightModelPtr added = rules[0]->name == "错误" ? rules[0] : rules[1];
    // The colour is stored as typed, three digits and no '#', not rewritten.
    EXPECT_EQ(added->color, "F53");
    EXPECT_EQ(QUuid::fromString(added->id).version(), QUuid::Random);
    // A rule stored before (or synced in) with a colour that is not one still shows, in grey.
    added = std::make_shared<HighlightModel>(*added);
    added->color = QStringLiteral("#12345");
    ASSERT_TRUE(service().addHighlight(added).ok());
    EXPECT_EQ(cards().size(), 2);
    // Its circle is grey: the text is not a colour.
    for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("highlightCard")))
        if (!card->isHidden() && card->property("ruleId").toString() == added->id) {
            const QImage shot =
                card->findChild<QWidget *>(QStringLiteral("highlightColor"))->grab().toImage();
            // A colour that does not parse is drawn as grey 0x9E9E9E, sampled at pixel (10, 10) of
            // the circle.
            EXPECT_EQ(QColor(shot.pixel(10, 10)), QColor(0x9E, 0x9E, 0x9E));
        }

    // Edit through the card's menu: same id and time, new texts.
    QToolButton *menuButton = nullptr;
    for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("highlightCard")))
        if (!card->isHidden() && card->property("ruleId").toString() == added->id)
            menuButton = card->findChild<QToolButton *>(QStringLiteral("highlightMenu"));
    ASSERT_TRUE(menuButton && menuButton->menu());
    const QList<QAction *> actions = menuButton->menu()->actions();
    // The card's menu has two actions, edit first and delete second.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "编辑");
    EXPECT_EQ(actions[1]->text(), "删除");
    actions[0]->trigger();
    QWidget *edit = nullptr;
    // The add dialog shares the object name, so the edit dialog is picked by being visible and by
    // its title.
    for (QWidget *w : window.findChildren<QWidget *>(QStringLiteral("highlightRuleDialog")))
        if (w->isVisible() &&
            w->findChild<QLabel *>(QStringLiteral("highlightRuleTitle"))->text() == "编辑高亮")
            edit = w;
    ASSERT_TRUE(edit);
    auto *color = edit->findChild<QLineEdit *>(QStringLiteral("highlightColorInput"));
    // The edit dialog opens with the stored texts, the unparseable colour included.
    EXPECT_EQ(color->text(), "#12345");
    EXPECT_EQ(edit->findChild<QLineEdit *>(QStringLiteral("highlightRegexInput"))->text(), "ERROR");
    color->setText("#FF5733");
    QPushButton *save = edit->findChild<QPushButton *>(QStringLiteral("highlightConfirm"));
    EXPECT_EQ(save->text(), "保存");
    test::clickInLoop(save);
    test::runEventsFor(10ms);
    const QList<HighlightModelPtr> edited = service().state().highlights.value();
    ASSERT_EQ(edited.size(), 2);
    HighlightModelPtr stored = edited[0]->id == added->id ? edited[0] : edited[1];
    EXPECT_EQ(stored->id, added->id);
    EXPECT_EQ(stored->color, "#FF5733");
    // Saving keeps the rule's id and creation time and replaces only the texts.
    EXPECT_EQ(stored->createdAt, added->createdAt);

    // Delete: at once, without a question.
    for (QWidget *card : page->findChildren<QWidget *>(QStringLiteral("highlightCard")))
        if (!card->isHidden() && card->property("ruleId").toString() == added->id)
            card->findChild<QToolButton *>(QStringLiteral("highlightMenu"))
                ->menu()
                ->actions()[1]
                ->trigger();
    // The delete action took effect with no confirmation step: one rule and one card remain.
    test::runEventsFor(10ms);
    ASSERT_EQ(service().state().highlights.value().size(), 1);
    EXPECT_EQ(cards(), QStringList{"ip地址|(\\d+\\.){3}\\d+(:\\d+)?"});
}
