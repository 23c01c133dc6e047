#pragma once

#include "logic/RecordBox.h"
#include "model/CommandGroupModel.h"
#include "model/CommandModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

namespace vantle {

class CommandState : public QObject {
    Q_OBJECT
public:
    Reactive<QList<CommandModelPtr>> commands;
    Reactive<QList<CommandGroupModelPtr>> commandGroups;
    // One fresh key per listed command, replaced whenever the list changes.
    Reactive<QList<quint64>> viewKeys;
};

// What the command panel and its dialogs are looking at.
class CommandViewState : public QObject {
    Q_OBJECT
public:
    Reactive<CommandModelPtr> editingCommand; // none: the form makes a new command
    Reactive<CommandModelPtr> sendingCommand;
    Reactive<int> addSelectedTab{0}; // 0 the command form, 1 the group manager
    // The group the panel lists ("0": the top level) and its name for the back row; kept for
    // the whole run, so the panel reopens where it was.
    Reactive<QString> currentGroupId{QStringLiteral("0")};
    Reactive<QString> currentGroupName;
    Reactive<CommandModelPtr> selectedCommand;
    Reactive<int> counter{0};
    Reactive<QString> selectedGroupId{QStringLiteral("0")};
    Reactive<QString> filterText;
};

// Saved commands ("commands") and command groups ("commandGroups").
class CommandServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kCommandsBox = "commands";
    static constexpr const char *kGroupsBox = "commandGroups";

    CommandServiceLogic();
    void onInit() override;
    CommandState &state() const { return *m_state; }
    CommandViewState &viewState() const { return *m_view; }

    // Every stored command and command group, whatever group the panel shows now.
    QList<CommandModelPtr> allCommands() const { return m_commands.all(); }
    QList<CommandGroupModelPtr> allCommandGroups() const { return m_groups.all(); }
    // These three leave every command of the box in the list.
    Result<void> addCommand(const CommandModelPtr &command);
    Result<void> updateCommand(const CommandModelPtr &command);
    Result<void> deleteCommand(const QString &id);
    CommandModelPtr getCommandById(const QString &id) const;
    // Lists the commands of one group ("0": commands without a group).
    void fetchCommandByGroupId(const QString &groupId);
    QList<CommandModelPtr> listCommandByGroupId(const QString &groupId) const;

    Result<void> addCommandGroup(const CommandGroupModelPtr &group);
    // Raises the given record's own version by one.
    Result<void> updateCommandGroup(const CommandGroupModelPtr &group);
    // Leaves the commands of the group as they are.
    Result<void> deleteCommandGroup(const QString &id);

private:
    void showAllCommands();
    void reloadGroups();

    CommandState *m_state;
    CommandViewState *m_view;
    RecordBox<CommandModel> m_commands{QLatin1String(kCommandsBox)};
    RecordBox<CommandGroupModel> m_groups{QLatin1String(kGroupsBox)};
};

} // namespace vantle
