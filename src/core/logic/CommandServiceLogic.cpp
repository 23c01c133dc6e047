/*
 * Keeps the "commands" and "commandGroups" record boxes and mirrors them into CommandState for the
 * panel. Every write goes to a box first and refreshes the list only when the store accepted it.
 * Adds and updates then call autoSyncCloud; deletes do not. The commands subscription regenerates
 * viewKeys on every list change.
 */
#include "CommandServiceLogic.h"

#include "logic/AutoSync.h"
#include "logic/ViewKeys.h"

namespace vantle {

CommandServiceLogic::CommandServiceLogic()
    : m_state(&Registry::instance().putNew<CommandState>())
    , m_view(&Registry::instance().putNew<CommandViewState>()) {
    // The subscription is made in the constructor, before onInit sets the first list, so that
    // first list also gets its keys.
    m_state->commands.subscribe(
        this, [this] { m_state->viewKeys.set(freshViewKeys(m_state->commands.value().size())); });
}

void CommandServiceLogic::onInit() {
    // The startup list is filtered by the view's selectedGroupId. Every later write replaces it
    // with the full box through showAllCommands.
    if (m_commands.open())
        m_state->commands.set(listCommandByGroupId(m_view->selectedGroupId.value()));
    if (m_groups.open())
        reloadGroups();
}

void CommandServiceLogic::showAllCommands() {
    m_state->commands.set(m_commands.all());
}

void CommandServiceLogic::reloadGroups() {
    m_state->commandGroups.set(m_groups.all());
}

Result<void> CommandServiceLogic::addCommand(const CommandModelPtr &command) {
    if (auto put = m_commands.put(command->id, command); !put)
        return put;
    showAllCommands();
    autoSyncCloud();
    return {};
}

Result<void> CommandServiceLogic::updateCommand(const CommandModelPtr &command) {
    // The version comes from the listed copy. If the current list is filtered to another group,
    // the command is not found and keeps the version it carries.
    if (CommandModelPtr listed = getCommandById(command->id))
        command->version = listed->version + 1;
    if (auto put = m_commands.put(command->id, command); !put)
        return put;
    showAllCommands();
    autoSyncCloud();
    return {};
}

Result<void> CommandServiceLogic::deleteCommand(const QString &id) {
    if (auto removed = m_commands.remove(id); !removed)
        return removed;
    showAllCommands();
    return {};
}

CommandModelPtr CommandServiceLogic::getCommandById(const QString &id) const {
    return findById(m_state->commands.value(), id);
}

void CommandServiceLogic::fetchCommandByGroupId(const QString &groupId) {
    m_state->commands.set(listCommandByGroupId(groupId));
}

QList<CommandModelPtr> CommandServiceLogic::listCommandByGroupId(const QString &groupId) const {
    QList<CommandModelPtr> selected;
    // A command without a groupId never matches, not even for "0".
    for (const CommandModelPtr &command : m_commands.all())
        if (command->groupId && *command->groupId == groupId)
            selected.append(command);
    return selected;
}

Result<void> CommandServiceLogic::addCommandGroup(const CommandGroupModelPtr &group) {
    if (auto put = m_groups.put(group->id, group); !put)
        return put;
    reloadGroups();
    autoSyncCloud();
    return {};
}

Result<void> CommandServiceLogic::updateCommandGroup(const CommandGroupModelPtr &group) {
    // This raises the passed record's own version, unlike updateCommand, which reads the version
    // from the listed copy.
    group->version += 1;
    if (auto put = m_groups.put(group->id, group); !put)
        return put;
    reloadGroups();
    autoSyncCloud();
    return {};
}

Result<void> CommandServiceLogic::deleteCommandGroup(const QString &id) {
    if (auto removed = m_groups.remove(id); !removed)
        return removed;
    reloadGroups();
    return {};
}

} // namespace vantle
