/*
 * Drives the whole program through its real start-up and checks the main window from the outside:
 * size limits on different screens, theme and font, menu routes, the assistant panel, toasts, the
 * notice and user cards, and quitting. Each test calls startProgram, which waits for startUp to
 * finish, and then works the widgets with clicks and typing that run inside the event loop.
 * Registry singletons and HiveHelper carry state between steps. Tests that replace a hook or
 * delete the window reset AutoSync, Registry and HiveHelper themselves. The two QObject helpers
 * let a test record handed-over addresses and decide when an awaited close upload ends.
 */
#include "AsyncWait.h"
#include "DiskFull.h"
#include "StartUp.h"
#include "TestHome.h"
#include "UserInput.h"
#include "common/NewDialog.h"
#include "common/ToastHost.h"
#include "hosts/HostEditor.h"
#include "logic/ActiveStatusServiceLogic.h"
#include "logic/AutoSync.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "logic/UserServiceLogic.h"
#include "nav/IndexLogic.h"
#include "nav/MenuLogic.h"
#include "settings/ConfigsPage.h"
#include "shell/AssistantPanel.h"
#include "notes/NotesPage.h"
#include "shell/HomePage.h"
#include "shell/IndexPage.h"
#include "shell/MenuPage.h"
#include "store/HiveHelper.h"
#include "theme/Theme.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <Qsci/qsciscintilla.h>
#include <cmath>
#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <stdexcept>

using namespace vantle;

namespace shelltest {

// Stands in for the desktop's browser and file manager: records each address handed over.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // The list is not owned and must outlive the recorder; QDesktopServices calls open on it by
    // slot name.
    explicit UrlRecorder(QStringList *opened)
        : m_opened(opened) {}
public Q_SLOTS:
    // Stores the whole address as text, so a test can count how many were handed over and check
    // which ones.
    void open(const QUrl &url) { m_opened->append(url.toString()); }

private:
    QStringList *m_opened;
};

// Holds an awaited step until the test opens it.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Emitted by the test; a coroutine waiting on it with qCoro stays suspended until then.
    void opened();
};

} // namespace shelltest

namespace {

// Runs the program's start-up (store key from a file: no secret service in tests).
HomePage *startProgram() {
    // waitFor runs the coroutine to its end before returning, so the window is fully built and
    // shown when a test starts.
    StartedProgram started = QCoro::waitFor(startUp());
    return started.window;
}

// Gives the page's "pageTitle" label text, or the page's class name when it has none, so a failed
// comparison still says which page is showing.
QString pageTitle(HomePage *home) {
    QWidget *page = home->indexPage()->currentPage();
    if (auto *title = page->findChild<QLabel *>(QStringLiteral("pageTitle")))
        return title->text();
    return page->metaObject()->className();
}

// Lets queued events, timers and animations run for a while; 50 ms is enough for a click's
// consequences to land.
void settle(int ms = 50) {
    test::runEventsFor(std::chrono::milliseconds(ms));
}

// The same ConfigServiceLogic that start-up put into Registry, so writes here change what the
// running window reads.
ConfigServiceLogic &configs() {
    return Registry::instance().find<ConfigServiceLogic>();
}

} // namespace

TEST(Shell, StartsIntoTheWindowWithTheDarkThemeAndTheHostList) {
    HomePage *home = startProgram();
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->isVisible());
    // Never larger than the screen's free area (the test screen is small).
    const QRect area = home->screen()->availableGeometry();
    // The test screen is smaller than 1200 x 800, so the fitted size is capped by the available
    // area.
    EXPECT_LE(home->width(), area.width());
    EXPECT_LE(home->height(), area.height());
    // boundedTo takes the smaller of each dimension: on a 1366 x 728 area this gives 1200 x 728.
    EXPECT_EQ(home->minimumSize(), QSize(1200, 800).boundedTo(area.size()));
    // On a large screen: 1300 x 800, at least 1200 x 800.
    home->fitToScreen(QRect(0, 0, 1920, 1040));
    home->resize(1300, 800);
    EXPECT_EQ(home->size(), QSize(1300, 800));
    EXPECT_EQ(home->minimumSize(), QSize(1200, 800));
    // With no system frame, the window draws its own caption buttons and handles resizing at its
    // edges.
    EXPECT_TRUE(home->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(mainThemeModel().value(), 1);
    EXPECT_EQ(pageTitle(home), QStringLiteral("主机列表"));
    // The caption buttons sit at the top right, 138 x 30.
    EXPECT_EQ(home->captionButtons()->geometry(), QRect(1300 - 138, 0, 138, 30));
    // A size below the minimum is refused; the window stays at least 1200 x 800.
    home->resize(900, 500);
    EXPECT_GE(home->width(), 1200);
    EXPECT_GE(home->height(), 800);
    // The first start stored the default settings.
    EXPECT_EQ(configs().state().configs.value().size(), 17);
}

TEST(Shell, TheWindowFitsALaptopScreen) {
    HomePage *home = startProgram();
    home->fitToScreen(QRect(0, 0, 1920, 1040));
    home->resize(1300, 800);
    // A 1366 x 768 screen with a 40 pixels panel leaves 728 pixels of height.
    home->fitToScreen(QRect(0, 0, 1366, 728));
    EXPECT_EQ(home->minimumSize(), QSize(1200, 728));
    EXPECT_EQ(home->size(), QSize(1300, 728));
    home->resize(900, 500);
    // A shrink request stops at the new minimum of 1200 x 728, not at the old 1200 x 800.
    EXPECT_EQ(home->size(), QSize(1200, 728));
}

TEST(Shell, ScrollBarsAtTheRightEdgeTakeTheirPresses) {
    HomePage *home = startProgram();
    MenuPage *menu = home->indexPage()->menu();
    // The settings page is long enough to need a vertical scroll bar.
    test::clickInLoop(menu->item(QStringLiteral("setting")));
    QScrollBar *bar = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Keeps the last visible vertical bar that can scroll and whose right edge lies within
            // kResizeEdge of the window's right edge, which is inside the strip that would
            // otherwise start a resize.
            for (QScrollBar *candidate : home->findChildren<QScrollBar *>()) {
                const QPoint right = candidate->mapTo(home, QPoint(candidate->width(), 0));
                if (candidate->orientation() == Qt::Vertical && candidate->isVisible() &&
                    candidate->maximum() > 0 && home->width() - right.x() < HomePage::kResizeEdge)
                    bar = candidate;
            }
            return bar != nullptr;
        },
        std::chrono::seconds(5)))
        << "no scroll bar along the right edge";
    ASSERT_EQ(bar->value(), 0);
    // A press on the groove below the handle pages down instead of starting a resize.
    test::clickInLoop(bar, Qt::LeftButton, QPoint(bar->width() / 2, bar->height() - 4));
    // A value above zero shows the press reached the scroll bar, not the frameless window's edge
    // resize.
    EXPECT_GT(bar->value(), 0);
}

TEST(Shell, QtsOwnControlsSpeakChinese) {
    HomePage *home = startProgram();
    // The text field's own context menu, as a right click shows it.
    QLineEdit *field = home->findChild<QLineEdit *>();
    ASSERT_TRUE(field);
    std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    QStringList texts;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
    EXPECT_TRUE(texts.contains(QStringLiteral("复制(&C)"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("粘贴(&P)"))) << texts.join('|').toStdString();
}

namespace {

// Relative luminance of an sRGB colour: each channel is scaled to 0–1 and linearised, then
// weighted toward green. White gives 1.0 and black 0.0.
double luminance(const QColor &c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// Ratio of the lighter luminance to the darker, each plus 0.05. It runs from 1 for equal colours
// to (1 + 0.05) / (0 + 0.05) = 21 for black on white.
double contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every visible text label under root against what is drawn behind it (its corner pixel in a
// grab of the whole window): the ones below 4.5:1. The grab is saved for a person to look at.
QStringList hardToRead(QWidget *window, QWidget *root, const QString &shotName) {
    const QImage shot = window->grab().toImage();
    // Written to the temporary directory as <shotName>.png, for example vantle-hosts-dark.png, and
    // overwritten on each run.
    shot.save(QDir::temp().filePath(shotName + QStringLiteral(".png")));
    QStringList out;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // Skips labels that draw no text to test, are too narrow to have an inside corner pixel,
        // or have their corner covered by another widget. The pixel would then be the cover's
        // colour, not the label's background.
        if (!label->isVisible() || label->text().trimmed().isEmpty() || label->width() < 4 ||
            !label->visibleRegion().contains(QPoint(1, 1)))
            continue;
        const QPoint corner = label->mapTo(window, QPoint(1, 1));
        // The grab is in device pixels, so the logical point is scaled by the image's device pixel
        // ratio.
        const QColor behind = shot.pixelColor(corner * shot.devicePixelRatio());
        const QColor ink = label->palette().color(label->foregroundRole());
        // A translucent ink blends with the background, and a style sheet colour is not what the
        // palette reports, so neither can be compared with this pixel.
        if (ink.alpha() < 255 || label->styleSheet().contains(QLatin1String("color")))
            continue; // drawn in its own colour over its own card
        const double ratio = contrast(ink, behind);
        if (ratio < 4.5)
            out << QStringLiteral("%1 \"%2\" %3 on %4 = %5")
                       .arg(label->objectName(), label->text().left(20), ink.name(), behind.name())
                       .arg(ratio, 0, 'f', 1);
    }
    return out;
}

} // namespace

TEST(Shell, PagesAreReadableInBothThemesAfterALiveSwitch) {
    HomePage *home = startProgram();
    MenuPage *menu = home->indexPage()->menu();
    // Light (2) first and dark (1) last, so the switch is tested in both directions and the window
    // ends on the default dark theme.
    for (int theme : {2, 1}) {
        mainThemeModel().set(theme); // as the settings page does on a choice
        const QString name = theme == 1 ? QStringLiteral("dark") : QStringLiteral("light");
        test::clickInLoop(menu->item(QStringLiteral("hosts")));
        // Compared with an empty string so that a failure prints every unreadable label on its own
        // line; the theme number follows in the message.
        EXPECT_EQ(hardToRead(home, home->indexPage()->currentPage(),
                             QStringLiteral("vantle-hosts-") + name)
                      .join(QLatin1Char('\n'))
                      .toStdString(),
                  "")
            << theme;
        // An empty id opens the editor for a new host; the dialog is checked as its own root
        // because it is not part of the current page.
        NewDialog *dialog = openHostEditor(QString(), home);
        ASSERT_TRUE(dialog);
        // Gives the dialog time to show and take on the theme's palette before the grab.
        test::runEventsFor(std::chrono::milliseconds(50));
        EXPECT_EQ(hardToRead(home, dialog, QStringLiteral("vantle-editor-") + name)
                      .join(QLatin1Char('\n'))
                      .toStdString(),
                  "")
            << theme;
        dialog->close();
        // Lets the dialog finish closing so it is not in the next grab of the settings page.
        test::runEventsFor(std::chrono::milliseconds(50));
        test::clickInLoop(menu->item(QStringLiteral("setting")));
        EXPECT_EQ(hardToRead(home, home->indexPage()->currentPage(),
                             QStringLiteral("vantle-settings-") + name)
                      .join(QLatin1Char('\n'))
                      .toStdString(),
                  "")
            << theme;
    }
}

TEST(Shell, StoredThemeAndFontAreAppliedAtStart) {
    test::initTestStore();
    // A fresh ConfigServiceLogic writes straight to the test store before any window exists.
    auto &settings = Registry::instance().putNew<ConfigServiceLogic>();
    ASSERT_TRUE(settings.updateConfig(QStringLiteral("theme_model"), qint64(2)).ok());
    ASSERT_TRUE(
        settings.updateConfig(QStringLiteral("font_family"), QStringLiteral("Liberation Sans"))
            .ok());
    // Clearing Registry and resetting HiveHelper drops the in-memory state, so start-up has to
    // read the two settings back from the store, as on a new launch.
    Registry::instance().clear();
    HiveHelper::instance().reset();
    HomePage *home = startProgram();
    ASSERT_TRUE(home);
    EXPECT_EQ(mainThemeModel().value(), 2);
    EXPECT_EQ(interfaceFontFamily().value(), QStringLiteral("Liberation Sans"));
    // The stored family must reach the application font, not only the model.
    EXPECT_EQ(QApplication::font().families().first(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(Qt::white));
    // A live switch to the dark theme replaces the application palette at once; the expected
    // window colour is the dark palette's.
    mainThemeModel().set(1);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor::fromRgba(0xFF141718));
}

// A note typed and not left is stored when the user quits through the dialog, before the backup
// that precedes the end, so that both the store and the backup hold it.
TEST(Shell, QuittingThroughTheDialogKeepsANoteStillBeingTyped) {
    HomePage *home = startProgram();
    // A sync_time of 1 makes quitting run the close upload; the close test shows that 2 and 3 do
    // not.
    ASSERT_TRUE(configs().updateConfig(QStringLiteral("sync_time"), qint64(1)).ok());
    int exitCode = -1;
    // Replaces the real process exit, so the test sees the exit code instead of ending.
    home->setExit([&](int code) { exitCode = code; });
    QString storedAtUpload;
    // Joins the content of every note from a NotesServiceLogic put new into Registry, so the text
    // reflects what the notes service loads at that moment.
    const auto storedText = [] {
        QString all;
        for (const NoteModelPtr &n : Registry::instance().putNew<NotesServiceLogic>().allNotes())
            all += n->content;
        return all;
    };
    // Stands in for the close upload and records what was stored when it ran; that the note is
    // there proves it was saved before the backup.
    AutoSync::instance().setCloseUpload([&]() -> QCoro::Task<> {
        storedAtUpload = storedText();
        co_return;
    });
    test::clickInLoop(home->indexPage()->menu()->item(QStringLiteral("note")));
    settle();
    auto *notes = qobject_cast<NotesPage *>(home->indexPage()->currentPage());
    ASSERT_TRUE(notes);
    QWidget *add = nullptr;
    // The notes page shows an "add" card among the note cards; cards are built asynchronously, so
    // the loop waits for it.
    ASSERT_TRUE(test::waitUntil([&] {
        for (QWidget *c : notes->cards())
            if (c->property("cardId").toString() == QStringLiteral("add"))
                add = c;
        return add != nullptr;
    }));
    test::clickInLoop(add);
    QPushButton *markdown = nullptr;
    // Only the visible MarkDown button belongs to the type picker just opened.
    ASSERT_TRUE(test::waitUntil([&] {
        for (QPushButton *b : home->findChildren<QPushButton *>(QStringLiteral("MarkDown")))
            if (b->isVisible())
                markdown = b;
        return markdown != nullptr;
    }));
    test::clickInLoop(markdown);
    NoteEditorMarkdownPage *editor = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        editor = qobject_cast<NoteEditorMarkdownPage *>(notes->currentEditor());
        return editor && editor->isVisible();
    }));
    test::clickInLoop(editor->editor());
    // The text is typed and the editor is never left, so only the quit path can save it.
    test::typeInLoop(QStringLiteral("quit keeps this"));

    // close() does not quit at once; it opens the confirmation dialog.
    home->close();
    settle();
    ASSERT_TRUE(home->closeDialog());
    test::clickInLoop(home->closeDialog()->findChild<QPushButton *>(QStringLiteral("quitConfirm")));
    ASSERT_TRUE(test::waitUntil([&] { return exitCode == 0; }, std::chrono::seconds(3)));
    EXPECT_TRUE(storedAtUpload.contains(QStringLiteral("quit keeps this")))
        << storedAtUpload.toStdString();
    // The notes service still holds the text after the quit finished.
    EXPECT_TRUE(storedText().contains(QStringLiteral("quit keeps this")));
    AutoSync::instance().setCloseUpload({});
    // The window and Registry are torn down here because this test replaced the exit handler and
    // the upload hook.
    delete home;
    Registry::instance().clear();
}

TEST(Shell, MenuNavigatesAndUnknownRoutesShowTheHostList) {
    HomePage *home = startProgram();
    MenuPage *menu = home->indexPage()->menu();
    test::clickInLoop(menu->item(QStringLiteral("setting")));
    settle();
    EXPECT_TRUE(qobject_cast<ConfigsPage *>(home->indexPage()->currentPage()));
    // Selecting one item clears the others' selection.
    EXPECT_TRUE(menu->item(QStringLiteral("setting"))->isSelected());
    EXPECT_FALSE(menu->item(QStringLiteral("hosts"))->isSelected());
    test::clickInLoop(menu->item(QStringLiteral("note")));
    settle();
    EXPECT_TRUE(qobject_cast<NotesPage *>(home->indexPage()->currentPage()));
    EXPECT_TRUE(menu->item(QStringLiteral("note"))->isSelected());
    // A route with no page falls back to the host list rather than leaving the last page or an
    // empty area.
    Registry::instance().find<IndexLogic>().navigate(QStringLiteral("/nowhere"));
    settle();
    EXPECT_EQ(pageTitle(home), QStringLiteral("主机列表"));
    // The terminal item is listed only while a terminal is open.
    EXPECT_TRUE(menu->item(QStringLiteral("term"))->isHidden());
    // The menu follows the state value directly, so the item shows without any further event
    // processing.
    Registry::instance().find<MenuLogic>().state().terminalOpen.set(true);
    EXPECT_FALSE(menu->item(QStringLiteral("term"))->isHidden());
}

TEST(Shell, MenuCollapsesAndTheAssistantPanelOpensAndCloses) {
    HomePage *home = startProgram();
    IndexPage *index = home->indexPage();
    auto &state = Registry::instance().find<IndexLogic>().state();
    // A width of 0 is animated, so the container's width is polled until it arrives.
    state.menuWidth.set(0);
    ASSERT_TRUE(test::waitUntil([&] { return index->menuContainer()->width() == 0; },
                                std::chrono::seconds(3)));
    // The menu keeps its full 250 px and the container clips it, so the contents do not reflow
    // while the animation runs.
    EXPECT_EQ(index->menu()->width(), 250); // laid out full width, clipped
    state.menuWidth.set(250);
    ASSERT_TRUE(test::waitUntil([&] { return index->menuContainer()->width() == 250; },
                                std::chrono::seconds(3)));

    test::clickInLoop(index->menu()->item(QStringLiteral("ai")));
    AssistantPanel *panel = index->assistantPanel();
    // The panel opens to 94 % of the index page's height, truncated to an int, and the open is
    // animated.
    ASSERT_TRUE(test::waitUntil([&] { return panel->panelHeight() == int(index->height() * 0.94); },
                                std::chrono::seconds(3)));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 380);
    // The panel sits over the page area; the page stays shown under it.
    EXPECT_EQ(home->findChild<QWidget *>(QStringLiteral("pageArea"))->isVisible(), true);
    test::clickInLoop(panel->findChild<QToolButton *>(QStringLiteral("assistantClose")));
    ASSERT_TRUE(
        test::waitUntil([&] { return panel->panelHeight() == 0; }, std::chrono::seconds(3)));
    EXPECT_FALSE(panel->isVisible());
}

TEST(Shell, CloseAsksFirstAndUploadsBeforeClosingOnlyWhenSetTo) {
    // Each case gives a sync_time setting, whether closing should run the upload, and whether that
    // upload throws.
    struct Case {
        qint64 syncTime;
        bool uploads;
        bool uploadFails;
    } cases[] = {{1, true, false}, {1, true, true}, {2, false, false}, {3, false, false}};
    for (const auto &c : cases) {
        HomePage *home = startProgram();
        ASSERT_TRUE(configs().updateConfig(QStringLiteral("sync_time"), c.syncTime).ok());
        int exitCode = -1;
        home->setExit([&](int code) { exitCode = code; });
        // The cloud upload as the cloud sync installs it; it finishes when the test says so.
        shelltest::Gate gate;
        int uploadsStarted = 0;
        bool uploadFinished = false;
        AutoSync::instance().setCloseUpload([&]() -> QCoro::Task<> {
            ++uploadsStarted;
            // Stays suspended until the test emits opened, so the test can check the process
            // waits.
            co_await qCoro(&gate, &shelltest::Gate::opened);
            uploadFinished = true;
            if (c.uploadFails)
                throw std::runtime_error("server unreachable");
        });

        home->close();
        settle();
        ASSERT_TRUE(home->closeDialog());
        EXPECT_EQ(home->closeDialog()->findChild<QLabel *>(QStringLiteral("quitTitle"))->text(),
                  QStringLiteral("确定要退出VantlePro吗？"));
        // Cancel removes the dialog and leaves the window open with no exit.
        test::clickInLoop(
            home->closeDialog()->findChild<QPushButton *>(QStringLiteral("quitCancel")));
        EXPECT_FALSE(home->closeDialog());
        EXPECT_TRUE(home->isVisible());
        EXPECT_EQ(exitCode, -1);

        home->close();
        settle();
        // Output is captured from before the confirm click, so a failure's message printed during
        // the upload is included.
        testing::internal::CaptureStdout();
        test::clickInLoop(
            home->closeDialog()->findChild<QPushButton *>(QStringLiteral("quitConfirm")));
        // The upload starts within the click, before any further event processing.
        EXPECT_EQ(uploadsStarted, c.uploads ? 1 : 0) << c.syncTime;
        if (c.uploads) {
            // The process waits for the upload to finish before it ends.
            EXPECT_EQ(exitCode, -1);
            // Only now may the upload finish. In the no-upload cases the exit goes ahead on its
            // own.
            Q_EMIT gate.opened();
        }
        // In every case the exit code is 0, even when the upload threw.
        ASSERT_TRUE(test::waitUntil([&] { return exitCode == 0; }, std::chrono::seconds(3)));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(uploadFinished, c.uploads);
        EXPECT_EQ(out.find("server unreachable") != std::string::npos, c.uploadFails) << out;
        AutoSync::instance().setCloseUpload({});
        delete home;
        Registry::instance().clear();
        // Every case starts from a new window and a store read afresh by start-up.
        HiveHelper::instance().reset();
    }
}

TEST(Shell, ToastsShowTheirTextAndGoAway) {
    HomePage *home = startProgram();
    // The last argument is the duration in milliseconds; this one goes after 150 ms.
    showToastFlat(QStringLiteral("保存成功"), QStringLiteral("主机已保存"),
                  QStringLiteral("success"), 150);
    showToastFlat(QStringLiteral("默认时长"), QString(), QStringLiteral("warning"));
    // Both toasts are shown at once, oldest first.
    ASSERT_EQ(home->toastHost()->visibleToasts().size(), 2);
    QWidget *first = home->toastHost()->visibleToasts().first();
    EXPECT_EQ(first->findChild<QLabel *>(QStringLiteral("toastTitle"))->text(),
              QStringLiteral("保存成功"));
    EXPECT_EQ(first->property("kind").toString(), QStringLiteral("success"));
    // Only the 150 ms toast has gone; the other still has its default time.
    ASSERT_TRUE(test::waitUntil([&] { return home->toastHost()->visibleToasts().size() == 1; },
                                std::chrono::seconds(3)));
    // Without a duration a toast stays two seconds.
    settle(1000);
    EXPECT_EQ(home->toastHost()->visibleToasts().size(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return home->toastHost()->visibleToasts().isEmpty(); },
                                std::chrono::seconds(5)));
    // The bottom notice is separate from the toast list and is kept by the toast host on its own.
    showBottomNotice(QStringLiteral("Success"), QStringLiteral("同步完成"));
    ASSERT_TRUE(home->toastHost()->bottomNotice());
    EXPECT_TRUE(home->toastHost()->bottomNotice()->isVisible());
}

TEST(Shell, NoticeCardFollowsTheReadMark) {
    HomePage *home = startProgram();
    MenuPage *menu = home->indexPage()->menu();
    // The notice's id is a number here and a string later; both are compared as the text "7".
    menu->setNotice(
        Json::parse(R"({"id":7,"title":"新版本","content":"更快了","url":"https://example.org"})"));
    EXPECT_TRUE(menu->noticeCard()->isVisibleTo(menu));
    EXPECT_EQ(menu->noticeCard()->findChild<QPushButton *>(QStringLiteral("noticeView"))->text(),
              QStringLiteral("查看"));
    // Closing the card stores its id as the read mark.
    test::clickInLoop(menu->noticeCard()->findChild<QToolButton *>(QStringLiteral("noticeClose")));
    settle();
    EXPECT_FALSE(menu->noticeCard()->isVisibleTo(menu));
    EXPECT_EQ(Registry::instance().find<ActiveStatusState>().status.value()->noticeRead,
              QStringLiteral("7"));
    // The same notice stays hidden; another one without an address shows an empty button.
    menu->setNotice(Json::parse(R"({"id":"7","title":"t","content":"c"})"));
    EXPECT_FALSE(menu->noticeCard()->isVisibleTo(menu));
    menu->setNotice(Json::parse(R"({"id":"8","title":"t","content":"c"})"));
    EXPECT_TRUE(menu->noticeCard()->isVisibleTo(menu));
    // Without a "url" the view button's text is empty.
    EXPECT_EQ(menu->noticeCard()->findChild<QPushButton *>(QStringLiteral("noticeView"))->text(),
              QString());
    // A read mark the disk refuses: the card goes for now, and the user hears why.
    QSignalSpy toasts(&Notifier::instance(), &Notifier::toastRequested);
    {
        // Only while this object lives do writes fail, so the read mark for id 8 cannot be stored.
        test::DiskFull full;
        ASSERT_TRUE(full.active());
        test::clickInLoop(menu->noticeCard()->findChild<QToolButton *>(QStringLiteral("noticeClose")));
        settle();
    }
    // The card hides for the session even though the mark could not be saved.
    EXPECT_FALSE(menu->noticeCard()->isVisibleTo(menu));
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last()[0].toString(), QStringLiteral("保存失败"));
    // The mark is still that of notice 7, since notice 8's write failed.
    EXPECT_EQ(Registry::instance().find<ActiveStatusState>().status.value()->noticeRead,
              QStringLiteral("7"));
}

TEST(Shell, UserCardShowsGuestOrAccountAndLeadsToSignIn) {
    HomePage *home = startProgram();
    MenuPage *menu = home->indexPage()->menu();
    // With no user stored, the card shows the guest title.
    EXPECT_EQ(menu->userCard()->findChild<QLabel *>(QStringLiteral("userTitle"))->text(),
              QStringLiteral("访客用户"));
    // The card leads to sign-in: the route changes to /login and the menu selects "login".
    test::clickInLoop(menu->userCard());
    settle();
    EXPECT_EQ(Registry::instance().find<IndexLogic>().state().route.value(),
              QStringLiteral("/login"));
    EXPECT_EQ(Registry::instance().find<MenuLogic>().state().selected.value(),
              QStringLiteral("login"));
    auto user = std::make_shared<UserModel>();
    user->id = QStringLiteral("u");
    user->name = QStringLiteral("Ann");
    // Adding a user through the service updates the card's title without a new click.
    ASSERT_TRUE(Registry::instance().find<UserServiceLogic>().addUser(user).ok());
    EXPECT_EQ(menu->userCard()->findChild<QLabel *>(QStringLiteral("userTitle"))->text(),
              QStringLiteral("Ann"));
}

TEST(Shell, ServerTextShowsAsPlainTextAndOnlyWebLinksOpen) {
    HomePage *home = startProgram();
    MenuPage *menu = home->indexPage()->menu();
    // Markup, entities and styles that a rich-text label would render; each must show as its
    // literal characters.
    const QString hostile[] = {
        QStringLiteral("<b>bold</b>"),
        QStringLiteral("<img src=\"file:///etc/passwd\">"),
        QStringLiteral("<a href=\"file:///etc\">点我</a>"),
        QStringLiteral("<table><tr><td>x</td></tr></table>"),
        QStringLiteral("&lt;escaped&gt; &amp;"),
        QStringLiteral("<span style=\"font-size:400px\">big</span>"),
    };
    // Each notice gets a new id, starting at 101, so no notice counts as already read and hidden.
    int id = 100;
    for (const QString &text : hostile) {
        Json notice = Json::object();
        notice["id"] = ++id;
        notice["title"] = text.toStdString();
        notice["content"] = text.toStdString();
        menu->setNotice(notice);
        for (const char *name : {"noticeTitle", "noticeContent"}) {
            auto *label = menu->noticeCard()->findChild<QLabel *>(QString::fromLatin1(name));
            ASSERT_TRUE(label);
            // Plain text format and the label's text equal to the input show the markup was
            // neither rendered nor changed.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
            EXPECT_EQ(label->text(), text);
            EXPECT_FALSE(label->openExternalLinks());
        }
        // 60 seconds keeps every toast on screen until its labels are checked; the newest is last
        // in the list.
        showToastFlat(text, text, QStringLiteral("info"), 60000);
        QWidget *toast = home->toastHost()->visibleToasts().last();
        for (const char *name : {"toastTitle", "toastDescription"}) {
            auto *label = toast->findChild<QLabel *>(QString::fromLatin1(name));
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
            EXPECT_EQ(label->text(), text);
        }
        showBottomNotice(text, text);
        for (QLabel *label : home->toastHost()->bottomNotice()->findChildren<QLabel *>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }

    // "查看" hands only web addresses to the desktop; every other scheme is refused with a toast.
    QStringList opened;
    shelltest::UrlRecorder recorder(&opened);
    const QString schemes[] = {QStringLiteral("https"), QStringLiteral("http"),
                               QStringLiteral("file"),  QStringLiteral("smb"),
                               QStringLiteral("ssh"),   QStringLiteral("javascript"),
                               QStringLiteral("mailto")};
    // QDesktopServices then calls the recorder's open slot for these schemes instead of a desktop
    // program, so any address handed over is counted.
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    const struct {
        const char *url;
        bool opens;
    } links[] = {{"https://example.org/a", true},  {"HTTP://example.org/b", true},
                 {"file:///etc/passwd", false},    {"smb://host/share", false},
                 {"ssh://root@host", false},       {"javascript:alert(1)", false},
                 {"mailto:a@example.org", false},  {"/etc/passwd", false},
                 {"example.org/no-scheme", false}, {"https:///no-host", false}};
    for (const auto &link : links) {
        opened.clear();
        Json notice = Json::object();
        notice["id"] = ++id;
        notice["title"] = "t";
        notice["content"] = "c";
        notice["url"] = link.url;
        menu->setNotice(notice);
        // A refused address must add exactly one toast, counted from before the click.
        const int toastsBefore = int(home->toastHost()->visibleToasts().size());
        test::clickInLoop(
            menu->noticeCard()->findChild<QPushButton *>(QStringLiteral("noticeView")));
        EXPECT_EQ(opened.size(), link.opens ? 1 : 0) << link.url;
        if (!link.opens) {
            EXPECT_EQ(home->toastHost()->visibleToasts().size(), toastsBefore + 1) << link.url;
        }
    }
    // Handlers are removed so later tests reach the real desktop services again.
    for (const QString &scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

#include "ShellTest.moc"
