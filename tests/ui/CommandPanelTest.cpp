// Saved commands in the terminal page's side panel, driven like a user: a command made in the
// form with a parameter, sent from the send dialog into a real shell over SSH, where it runs;
// groups that still hold commands are not deleted.

#include "AsyncWait.h"
#include "SessionFixture.h"
#include "UserInput.h"
#include "commands/CommandLogic.h"
#include "commands/CommandPage.h"
#include "common/NewDialog.h"
#include "logic/CommandServiceLogic.h"
#include "session/TermLogic.h"
#include "session/TermModel.h"
#include "session/TermPage.h"
#include "util/Notifier.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class CommandPanel : public SessionFixture {
protected:
    template<typename T>
    static T *shown() {
        for (QWidget *top : QApplication::topLevelWidgets())
            for (T *found : top->findChildren<T *>())
                if (found->isVisible())
                    return found;
        return nullptr;
    }
    static QPushButton *button(QWidget *in, const QString &text) {
        for (QPushButton *b : in->findChildren<QPushButton *>())
            if (b->isVisible() && b->text() == text)
                return b;
        return nullptr;
    }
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
    ASSERT_FALSE(HasFatalFailure());
    openPage();
    TermModel *term = logic().createTerm(addHost(), 0);
    ASSERT_TRUE(waitForPrompt(term));
    logic().openRight(2);
    CommandPage *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        panel = shown<CommandPage>();
        return panel && panel->width() > 200 && panel->findChild<QToolButton *>(QStringLiteral("addCommand"))->width() > 0;
    }));
    runEventsFor(500ms); // the panel slides open

    clickInLoop(panel->findChild<QToolButton *>(QStringLiteral("addCommand")));
    AddCommand *form = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (form = shown<AddCommand>()) != nullptr; }));
    EXPECT_EQ(form->codeField()->toPlainText(), QStringLiteral("ps -rf | grep {[$进程名称]}"));
    EXPECT_EQ(form->chips(), QStringList{QStringLiteral("进程名称")});
    clickInLoop(button(form, QStringLiteral("保存")));
    EXPECT_TRUE(form->isVisible()) << "a command without a name is not saved";

    clickInLoop(form->nameField());
    typeInLoop(QStringLiteral("say"));
    form->codeField()->clear();
    clickInLoop(form->codeField());
    typeInLoop(QStringLiteral("echo {[$w]}-sent"));
    ASSERT_TRUE(waitUntil([&] { return form->chips() == QStringList{QStringLiteral("w")}; }));
    clickInLoop(button(form, QStringLiteral("保存")));
    ASSERT_TRUE(waitUntil([&] { return !shown<AddCommand>(); }));
    const QList<CommandModelPtr> saved = Registry::instance().putNew<CommandServiceLogic>().allCommands();
    ASSERT_EQ(saved.size(), 1);
    ASSERT_TRUE(saved[0]->codeParams);
    ASSERT_EQ(saved[0]->codeParams->size(), 1);

    QWidget *row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = commandRow(panel, QStringLiteral("commandId"), saved[0]->id)) != nullptr; }));
    clickInLoop(row);
    UseCommand *send = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (send = shown<UseCommand>()) != nullptr; }));
    EXPECT_EQ(send->editor()->toPlainText(), QStringLiteral("echo {[$w]}-sent"));
    ASSERT_EQ(send->inputs().size(), 1);
    EXPECT_EQ(send->inputs()[0]->placeholderText(), QStringLiteral("w"));
    clickInLoop(send->inputs()[0]);
    typeInLoop(QStringLiteral("hello"));
    EXPECT_EQ(send->editor()->toPlainText(), QStringLiteral("echo hello-sent"));
    clickInLoop(button(send, QStringLiteral("发送到当前窗口")));
    ASSERT_TRUE(waitUntil([&] { return !shown<UseCommand>(); }));
    // The shell ran it: its output is a line of its own.
    EXPECT_TRUE(waitUntil([&] { return showsLine(term, QStringLiteral("^hello-sent$")); }, 10s))
        << text(term).toStdString();
}

TEST_F(CommandPanel, AGroupThatHoldsACommandIsNotDeleted) {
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

    QWidget window;
    window.resize(1100, 800);
    window.show();
    auto *panel = new CommandPage(&window);
    panel->resize(320, 700);
    panel->show();
    // The group is a folder row; opening it lists its command and a way back.
    QWidget *folder = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (folder = commandRow(panel, QStringLiteral("groupId"), QStringLiteral("g1"))) != nullptr; }));
    clickInLoop(folder);
    ASSERT_TRUE(waitUntil([&] { return commandRow(panel, QStringLiteral("commandId"), QStringLiteral("c1")) != nullptr; }));
    EXPECT_EQ(Registry::instance().putNew<CommandLogic>().state().currentGroupId.value(), QStringLiteral("g1"));

    // A command added elsewhere (a restore, a download) fills the service's list with every
    // command; the open group still shows only its own.
    auto other = std::make_shared<CommandModel>(*command);
    other->id = QStringLiteral("c2");
    other->groupId = QStringLiteral("0");
    ASSERT_TRUE(service.addCommand(other).ok());
    runEventsFor(100ms);
    EXPECT_TRUE(commandRow(panel, QStringLiteral("commandId"), QStringLiteral("c1")));
    EXPECT_FALSE(commandRow(panel, QStringLiteral("commandId"), QStringLiteral("c2")));

    Registry::instance().putNew<CommandLogic>().changeAddSelectedTab(1);
    NewDialog *dialog = openAddCommand(&window);
    ASSERT_TRUE(dialog);
    clickInLoop(dialog->findChild<QToolButton *>(QStringLiteral("deleteCommandGroup")));
    QWidget *refusal = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (refusal = shown<QWidget>() ? window.findChild<QWidget *>(QStringLiteral("groupNotEmpty")) : nullptr) != nullptr; }));
    EXPECT_EQ(service.allCommandGroups().size(), 1);

    ASSERT_TRUE(service.deleteCommand(QStringLiteral("c1")).ok());
    clickInLoop(dialog->findChild<QToolButton *>(QStringLiteral("deleteCommandGroup")));
    EXPECT_TRUE(waitUntil([&] { return service.allCommandGroups().isEmpty(); }));
}
