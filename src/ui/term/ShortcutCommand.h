#pragma once

// The built-in dictionary of command snippets offered as tips while typing in a terminal. The
// entries are program data compiled into the program (resources/commands/commands.tsv, one
// "description<TAB>command" per line, in dictionary order); only their usage figures change,
// in memory, while the program runs.

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace vantle {

struct ShortcutCommand {
    ShortcutCommand(QString description, QString command)
        : command(std::move(command))
        , description(std::move(description)) {}

    QString command;
    QString description;
    std::optional<QDateTime> lastUsed;
    std::optional<int> usageCount;

    // Marks the entry as used now.
    void updateUsage();
};

// The dictionary, read on first use and shared by every terminal.
std::vector<ShortcutCommand> &defaultShortcutCommands();

// Dictionary entries whose command starts with the trimmed prefix (case-sensitive), most used
// first, then most recently used; entries used alike keep their dictionary order. An empty
// prefix offers nothing; a blank one offers every entry.
std::vector<ShortcutCommand *> filterShortcutCommands(std::vector<ShortcutCommand> &commands,
                                                      const QString &prefix);

} // namespace vantle
