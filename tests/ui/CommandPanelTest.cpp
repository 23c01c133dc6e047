// Saved commands in the terminal page's side panel, driven like a user: a command made in the
// form with a parameter, sent from the send dialog into a real shell over SSH, where it runs;
// groups that still hold commands are not deleted.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "UserInput.h"
#include "commands/CommandLogic.h"
#include "commands/CommandPage.h"
#include "common/LottieView.h"
#include "common/NewDialog.h"
#include "logic/CommandServiceLogic.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "workspace/TermPage.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLabel>
#include <QScrollArea>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Fixture helpers that look up widgets the way a user sees them: only visible ones count, so a
// hidden copy of a dialog or row never matches, and each returns nullptr when nothing fits, which
// lets the tests poll them inside waitUntil.
class CommandPanel : public SessionFixture {
protected:
    // Walks QApplication::topLevelWidgets() and returns the first visible descendant of type T;
    // findChildren does not test the top-level widget itself, so a window that is itself a T is
    // not found, and with two visible matches the one returned depends on the top-level order.
    template<typename T>
    static T *shown() {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (T *found : top->findChildren<T *>())
                if (found->isVisible())
                    return found;
        return nullptr;
    }
    // Returns the first visible push button under in whose text equals text exactly, at any depth;
    // a hidden button with the same text is passed over.
    static QPushButton *button(QWidget *in, const QString &text) {
        for (QPushButton *b : in->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }
    // Rows are widgets named commandRow carrying a dynamic property; the same lookup finds command
    // rows by commandId and group folder rows by groupId, comparing the property's string form
    // with value.
    static QWidget *commandRow(CommandPage *panel, const QString &property, const QString &value) {
        for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("commandRow")))
            if (row->isVisible() && row->property(property.toLatin1()).toString() == value)
                return row;
        return nullptr;
    }
};

} // namespace

TEST_F(CommandPanel, ACommandMadeInTheFormRunsInTheShellWithItsParameter) {
    startServer();
    // A fatal assertion inside startServer only leaves that helper, so the test checks
    // HasFatalFailure itself before driving a page with no server behind it.
    ASSERT_FALSE(HasFatalFailure());
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    logic().openRight(2);
    CommandPage *panel = nullptr;
    // The panel counts as ready only once it is wider than 200 px and its add button has a width,
    // since a click lands on a widget's geometry and a zero-sized button cannot be hit.
    ASSERT_TRUE(waitUntil([&] {
        panel = shown<CommandPage>();
        return panel && panel->width() > 200 && panel->findChild<QToolButton *>(QStringLiteral("addCommand"))->width() > 0;
    }));
    runEventsFor(500ms); // the panel slides open

    clickInLoop(panel->findChild<QToolButton *>(QStringLiteral("addCommand")));
    AddCommand *form = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (form = shown<AddCommand>()) != nullptr; }));
    // A fresh form is prefilled with an example whose one {[$...]} placeholder already yields one
    // chip, the text between {[$ and ]}.
    EXPECT_EQ(form->codeField()->toPlainText(), QStringLiteral("ps -rf | grep {[$进程名称]}"));
    EXPECT_EQ(form->chips(), QStringList{QStringLiteral("进程名称")});
    clickInLoop(button(form, QStringLiteral("保存")));
    EXPECT_TRUE(form->isVisible()) << "a command without a name is not saved";

    clickInLoop(form->nameField());
    typeInLoop(QStringLiteral("say"));
    // The example is cleared in code before typing, so the typed text replaces it instead of being
    // appended to it.
    form->codeField()->clear();
    clickInLoop(form->codeField());
    typeInLoop(QStringLiteral("echo {[$w]}-sent"));
    // Typing "echo {[$w]}-sent" must leave exactly the chip w; polling lets the chips refresh on a
    // later event-loop turn.
    ASSERT_TRUE(waitUntil([&] { return form->chips() == QStringList{QStringLiteral("w")}; }));
    clickInLoop(button(form, QStringLiteral("保存")));
    ASSERT_TRUE(waitUntil([&] { return !shown<AddCommand>(); }));
    // The stored command, read back from the service, must carry a parameter list (codeParams set)
    // with one entry for w.
    const QList<CommandModelPtr> saved = Registry::instance().putNew<CommandServiceLogic>().allCommands();
    ASSERT_EQ(saved.size(), 1);
    ASSERT_TRUE(saved[0]->codeParams);
    ASSERT_EQ(saved[0]->codeParams->size(), 1);

    QWidget *row = nullptr;
    // The row is looked up by the id the service holds for the saved command, not by its name.
    ASSERT_TRUE(waitUntil([&] { return (row = commandRow(panel, QStringLiteral("commandId"), saved[0]->id)) != nullptr; }));
    clickInLoop(row);
    UseCommand *send = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (send = shown<UseCommand>()) != nullptr; }));
    // The send dialog opens with the raw template, and its one input carries the parameter name as
    // placeholder.
    EXPECT_EQ(send->editor()->toPlainText(), QStringLiteral("echo {[$w]}-sent"));
    ASSERT_EQ(send->inputs().size(), 1);
    EXPECT_EQ(send->inputs()[0]->placeholderText(), QStringLiteral("w"));
    clickInLoop(send->inputs()[0]);
    typeInLoop(QStringLiteral("hello"));
    // Typing into the input substitutes the value in the preview: "echo {[$w]}-sent" with w =
    // hello reads "echo hello-sent".
    EXPECT_EQ(send->editor()->toPlainText(), QStringLiteral("echo hello-sent"));
    clickInLoop(button(send, QStringLiteral("发送到当前窗口")));
    // Once the dialog closes the text has gone to the current terminal; the check below anchors
    // its pattern at both ends, so the echoed command line "echo hello-sent" cannot match, only
    // the shell's output line.
    ASSERT_TRUE(waitUntil([&] { return !shown<UseCommand>(); }));
    // The shell ran it: its output is a line of its own.
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, QStringLiteral("^hello-sent$")); }, 10s))
        << text(term).toStdString();
}

TEST_F(CommandPanel, AGroupThatHoldsACommandIsNotDeleted) {
    // The group and its command go in through the service before the panel exists, so the panel's
    // first build already shows the folder.
    auto &service = Registry::instance().putNew<CommandServiceLogic>();
    auto group = std::make_shared<CommandGroupModel>();
    group->id = QStringLiteral("g1");
    group->name = QStringLiteral("ops");
    group->createTime = QStringLiteral("2026-12-01 08:00:00");
    ASSERT_TRUE(service.addCommandGroup(group).ok());
    auto command = std::make_shared<CommandModel>();
    command->id = QStringLiteral("c1");
    command->name = QStringLiteral("disk");
    command->code = QStringLiteral("df -h");
    command->groupId = QStringLiteral("g1");
    command->createTime = QStringLiteral("2026-12-01 08:00:00");
    ASSERT_TRUE(service.addCommand(command).ok());

    // A plain window with no session is enough for the group checks.
    QWidget window;
    window.resize(1100, 800);
    window.show();
    auto *panel = new CommandPage(&window);
    panel->resize(320, 700);
    panel->show();
    // The group is a folder row; opening it lists its command and a way back.
    QWidget *folder = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (folder = commandRow(panel, QStringLiteral("groupId"), QStringLiteral("g1"))) != nullptr; }));
    // Clicking a folder row opens the group: its command row appears and CommandLogic's state
    // records g1 as the current group.
    clickInLoop(folder);
    ASSERT_TRUE(waitUntil([&] { return commandRow(panel, QStringLiteral("commandId"), QStringLiteral("c1")) != nullptr; }));
    EXPECT_EQ(Registry::instance().putNew<CommandLogic>().state().currentGroupId.value(), QStringLiteral("g1"));

    // A command added elsewhere (a restore, a download) fills the service's list with every
    // command; the open group still shows only its own.
    auto other = std::make_shared<CommandModel>(*command);
    // The copy keeps c1's name, code and time but gets a new id and a group other than g1.
    other->id = QStringLiteral("c2");
    other->groupId = QStringLiteral("0");
    ASSERT_TRUE(service.addCommand(other).ok());
    // Absence cannot be polled for, so events run for a fixed 100 ms before checking that c2
    // stayed out of the open group's list.
    runEventsFor(100ms);
    EXPECT_TRUE(commandRow(panel, QStringLiteral("commandId"), QStringLiteral("c1")));
    EXPECT_FALSE(commandRow(panel, QStringLiteral("commandId"), QStringLiteral("c2")));

    // Tab 1 is chosen before the dialog opens, so the dialog opens on that tab, where the
    // deleteCommandGroup button is then looked up.
    Registry::instance().putNew<CommandLogic>().changeAddSelectedTab(1);
    NewDialog *dialog = openAddCommand(&window);
    ASSERT_TRUE(dialog);
    clickInLoop(dialog->findChild<QToolButton *>(QStringLiteral("deleteCommandGroup")));
    QWidget *refusal = nullptr;
    // The condition passes only once some visible widget exists and a widget named groupNotEmpty
    // is under window; the unchanged group count then shows the deletion was refused.
    ASSERT_TRUE(waitUntil([&] { return (refusal = shown<QWidget>() ? window.findChild<QWidget *>(QStringLiteral("groupNotEmpty")) : nullptr) != nullptr; }));
    EXPECT_EQ(service.allCommandGroups().size(), 1);

    // With c1 gone the group is empty, so the same button now deletes it and the group list
    // empties.
    ASSERT_TRUE(service.deleteCommand(QStringLiteral("c1")).ok());
    clickInLoop(dialog->findChild<QToolButton *>(QStringLiteral("deleteCommandGroup")));
    EXPECT_TRUE(waitUntil([&] { return service.allCommandGroups().isEmpty(); }));
}

TEST_F(CommandPanel, TheEmptyPanelAndTheFormShowTheirLabelsAnimationAndWrappedParameters) {
    QWidget window;
    window.resize(1100, 800);
    window.show();
    auto *panel = new CommandPage(&window);
    panel->resize(320, 700);
    panel->show();

    // No group and no command: the animation, its top margin following the window's width.
    LottieView *animation = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        animation = panel->findChild<LottieView *>(QStringLiteral("commandsEmptyAnimation"));
        return animation && animation->isVisible();
    }));
    // With no group and no command the panel shows this animation from the resource path, loaded
    // with more than one frame, at 200 × 200.
    EXPECT_EQ(animation->path(), QStringLiteral(":/static/img/normal_host.json"));
    EXPECT_TRUE(animation->isLoaded());
    EXPECT_GT(animation->frameCount(), 1u);
    EXPECT_EQ(animation->size(), QSize(200, 200));
    auto *label = panel->findChild<QLabel *>(QStringLiteral("commandsEmpty"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("你还没有添加快捷命令"));
    QWidget *empty = panel->findChild<QWidget *>(QStringLiteral("commandsEmptyState"));
    ASSERT_TRUE(empty);
    // At a window 1100 px wide the empty state's top margin is 44; after widening to 1500 px it
    // must become 60, polled since the margin follows resize events.
    EXPECT_EQ(empty->layout()->contentsMargins().top(), 44);
    window.resize(1500, 800);
    panel->resize(330, 700);
    EXPECT_TRUE(waitUntil([&] { return empty->layout()->contentsMargins().top() == 60; }));

    // The form: each field under its label, and many parameters wrap into rows that scroll.
    clickInLoop(panel->findChild<QToolButton *>(QStringLiteral("addCommand")));
    AddCommand *form = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (form = shown<AddCommand>()) != nullptr; }));
    // Finds the visible label with exactly that text and compares the point just below its last
    // row with the field's top, both in form coordinates; a missing label gives false, so the
    // check fails instead of passing.
    const auto labelAbove = [&](const QString &text, QWidget *field) {
        for (QLabel *l : form->findChildren<QLabel *>())
            if (l->isVisible() && l->text() == text)
                return l->mapTo(form, QPoint(0, l->height())).y() <= field->mapTo(form, QPoint(0, 0)).y();
        return false;
    };
    EXPECT_TRUE(labelAbove(QStringLiteral("命令名称"), form->nameField()));
    EXPECT_TRUE(labelAbove(QStringLiteral("所属分组"), form->groupField()));
    EXPECT_EQ(form->groupField()->placeholderText(), QStringLiteral("请选择分组"));

    // Builds names parameter_1 to parameter_12 and code "echo {[$parameter_1]} …
    // {[$parameter_12]}", one placeholder per name in the same order.
    QStringList names;
    QString code = QStringLiteral("echo");
    for (int i = 1; i <= 12; ++i) {
        names << QStringLiteral("parameter_%1").arg(i);
        code += QStringLiteral(" {[$parameter_%1]}").arg(i);
    }
    clickInLoop(form->codeField());
    // Ctrl+A selects the prefilled example so the typed code replaces it.
    keyInLoop(Qt::Key_A, Qt::ControlModifier);
    typeInLoop(code);
    // The chips must come out in the order their placeholders appear in the code.
    ASSERT_TRUE(waitUntil([&] { return form->chips() == names; })) << form->chips().join(',').toStdString();
    // The extra events let the chip layout settle before any geometry is read.
    runEventsFor(100ms);
    auto *scroll = form->findChild<QScrollArea *>(QStringLiteral("paramChipScroll"));
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->isVisible());
    // Twelve chips overflow the area, which keeps a fixed 200 px height and scrolls.
    EXPECT_EQ(scroll->height(), 200);
    QList<QLabel *> chips;
    for (QLabel *chip : scroll->widget()->findChildren<QLabel *>(QStringLiteral("paramChip")))
        if (chip->isVisible())
            chips << chip;
    ASSERT_EQ(chips.size(), names.size());
    // Sorting by y, then x, puts the chips in reading order, row by row, whatever order
    // findChildren returned.
    std::sort(chips.begin(), chips.end(), [](QLabel *a, QLabel *b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    int rows = 1;
    for (qsizetype i = 0; i < chips.size(); ++i) {
        EXPECT_LE(chips[i]->geometry().right(), scroll->viewport()->width()) << i;
        if (i == 0)
            continue;
        if (chips[i]->y() == chips[i - 1]->y()) {
            // QRect::right() is x + width - 1, so the gap is x minus right minus 1: a chip at x 0
            // and width 100 ends at 99, and the next at x 108 leaves 108 - 99 - 1 = 8 px.
            EXPECT_EQ(chips[i]->x() - chips[i - 1]->geometry().right() - 1, 8) << i;
        } else {
            ++rows;
            // A chip on a new row starts at the left edge, 4 px below the previous chip's bottom
            // by the same arithmetic.
            EXPECT_EQ(chips[i]->y() - chips[i - 1]->geometry().bottom() - 1, 4) << i;
            EXPECT_EQ(chips[i]->x(), 0) << i;
        }
    }
    // More than one row shows the chips wrapped instead of running past the viewport.
    EXPECT_GT(rows, 1);
}
