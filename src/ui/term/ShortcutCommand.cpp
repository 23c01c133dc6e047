/*
 * Loads the built-in command dictionary from a Qt resource into one shared list and picks the
 * entries that match a typed prefix, ordered by how much and how recently each was used.
 */
#include "ShortcutCommand.h"

#include "util/ErrorLog.h"

#include <QFile>
#include <algorithm>

namespace vantle {

void ShortcutCommand::updateUsage() {
    lastUsed = QDateTime::currentDateTime();
    // An entry never used has no count, so its first use sets the count to 1.
    usageCount = usageCount.value_or(0) + 1;
}

namespace {

std::vector<ShortcutCommand> loadDictionary() {
    std::vector<ShortcutCommand> commands;
    // Room for the expected dictionary size up front, to avoid regrowing the list while reading.
    commands.reserve(3200);
    QFile file(QStringLiteral(":/commands/commands.tsv"));
    if (!file.open(QIODevice::ReadOnly)) {
        logErrorToFile(QStringLiteral("command tips: cannot read the dictionary"));
        return commands;
    }
    const QByteArray data = file.readAll();
    qsizetype start = 0;
    while (start < data.size()) {
        // The last line may lack a newline; it then ends at the end of the data, and a trailing
        // newline leaves nothing more to read.
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        const QByteArrayView line(data.constData() + start, end - start);
        start = end + 1;
        const qsizetype tab = line.indexOf('\t');
        // A line without a tab has no command and is skipped.
        if (tab < 0)
            continue;
        // Commands keep their blanks: "ctrl+b  " is the tmux prefix followed by Space.
        commands.emplace_back(QString::fromUtf8(line.first(tab)),
                              QString::fromUtf8(line.sliced(tab + 1)));
    }
    return commands;
}

} // namespace

std::vector<ShortcutCommand> &defaultShortcutCommands() {
    // Loaded on the first call only; later calls return the same list, so usage marked through one
    // terminal is seen by all.
    static std::vector<ShortcutCommand> commands = loadDictionary();
    return commands;
}

std::vector<ShortcutCommand *> filterShortcutCommands(std::vector<ShortcutCommand> &commands,
                                                      const QString &prefix) {
    std::vector<ShortcutCommand *> tips;
    if (prefix.isEmpty())
        return tips;
    // Blanks around what was typed do not count: a lone blank offers every entry.
    const QString trimmed = prefix.trimmed();
    for (ShortcutCommand &c : commands)
        if (c.command.startsWith(trimmed))
            tips.push_back(&c);
    // Example: two entries each used twice sort by their last use, latest first; entries never
    // used count as 0 uses at time 0 and stay in dictionary order after all used ones.
    std::stable_sort(tips.begin(), tips.end(), [](const ShortcutCommand *a,
                                                  const ShortcutCommand *b) {
        const int ua = a->usageCount.value_or(0), ub = b->usageCount.value_or(0);
        if (ua != ub)
            return ua > ub;
        const qint64 ta = a->lastUsed ? a->lastUsed->toMSecsSinceEpoch() : 0;
        const qint64 tb = b->lastUsed ? b->lastUsed->toMSecsSinceEpoch() : 0;
        return ta > tb;
    });
    return tips;
}

} // namespace vantle
