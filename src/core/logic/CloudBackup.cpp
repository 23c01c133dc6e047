/*
 * Builds the backup text from each kind's service and merges a parsed backup back through the same
 * services' add and update methods. Both paths first create every needed service through the
 * registry's putNew. plainText refuses rather than produce a partial backup. updateLocalData stops
 * at the first kind that fails, keeps the kinds already written, and holds the automatic upload
 * for the whole merge.
 */
#include "CloudBackup.h"

#include "logic/AutoSync.h"
#include "logic/CertificateServiceLogic.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ForwardServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/NoteGroupsServiceLogic.h"
#include "logic/NotesServiceLogic.h"
#include "registry/Registry.h"
#include "store/HiveHelper.h"
#include "util/Console.h"
#include "util/Notifier.h"

#include <QSet>

namespace vantle::cloud_backup {

namespace {

// A record holding a secret this start could not decrypt would go up without it, and a later
// restore would write that gap over the secret: such a list is refused.
template<typename T>
Result<Json> listOf(const QList<std::shared_ptr<T>> &records, int *count) {
    // The secret check applies only to types derived from Record. The count is written only when
    // the whole list is accepted.
    Json list = Json::array();
    for (const std::shared_ptr<T> &record : records) {
        if constexpr (std::is_base_of_v<Record, T>)
            if (!record->sealedSecrets().isEmpty())
                return fail(QStringLiteral("saved secrets cannot be read with this start's store "
                                           "key, so no backup is made that would lose them"));
        list.push_back(record->toJson());
    }
    *count = int(records.size());
    return list;
}

// One kind: every element read first, so that a damaged element stores nothing of its kind;
// then each replaces the stored record of its id or is added.
template<typename T, typename Add, typename Update>
Result<void> mergeKind(const Json &backup, const char *member, const QList<std::shared_ptr<T>> &stored,
                       Add add, Update update) {
    // A missing or non-array member fails before anything of this kind is written.
    const auto it = backup.find(member);
    if (it == backup.end() || !it->is_array())
        return fail(QStringLiteral("the backup has no list \"%1\"").arg(QLatin1String(member)));
    QList<std::shared_ptr<T>> records;
    for (const Json &element : *it) {
        Result<std::shared_ptr<T>> record = T::fromJson(element);
        if (!record.ok())
            return fail(QStringLiteral("a record of \"%1\" cannot be read: %2")
                            .arg(QLatin1String(member), record.error()));
        records.append(*record);
    }
    // ids starts with the stored ids and gains each merged id. A repeated id in the backup
    // therefore goes to update the second time. Example: stored {a}, backup [a, b, b] gives update
    // a, add b, update b.
    QSet<QString> ids;
    for (const std::shared_ptr<T> &record : stored)
        ids.insert(record->id);
    for (const std::shared_ptr<T> &record : records) {
        const Result<void> saved = ids.contains(record->id) ? update(record) : add(record);
        if (!saved.ok())
            return saved;
        ids.insert(record->id);
    }
    return {};
}

} // namespace

Result<QString> plainText(Counts *counts) {
    Registry &registry = Registry::instance();
    auto &hosts = registry.putNew<HostServiceLogic>();
    auto &commands = registry.putNew<CommandServiceLogic>();
    auto &certificates = registry.putNew<CertificateServiceLogic>();
    auto &groups = registry.putNew<GroupServiceLogic>();
    auto &notes = registry.putNew<NotesServiceLogic>();
    auto &noteGroups = registry.putNew<NoteGroupsServiceLogic>();
    auto &forwards = registry.putNew<ForwardServiceLogic>();
    // A kind whose file could not be opened reads as empty: a backup of it would stand for an
    // empty list, and would push older, whole backups out.
    for (const char *box : {HostServiceLogic::kBoxName, CommandServiceLogic::kCommandsBox,
                            CertificateServiceLogic::kBoxName, GroupServiceLogic::kBoxName,
                            CommandServiceLogic::kGroupsBox, NotesServiceLogic::kBoxName,
                            NoteGroupsServiceLogic::kBoxName, ForwardServiceLogic::kBoxName})
        if (!HiveHelper::instance().isBoxOpen(QLatin1String(box)))
            return fail(QStringLiteral("the saved %1 could not be read, so no backup is made")
                            .arg(QLatin1String(box)));
    // n is filled kind by kind and copied to the caller only when the whole backup succeeds.
    Counts n;
    Json backup = Json::object();
    QString refused;
    // After one kind is refused, the later calls do nothing, so the first refusal is the one
    // returned.
    const auto put = [&](const char *member, const auto &records, int *count) {
        if (!refused.isEmpty())
            return;
        Result<Json> list = listOf(records, count);
        if (list)
            backup[member] = std::move(*list);
        else
            refused = list.error();
    };
    // Each kind's list is whatever its service's all-records call returns at this moment.
    put("hosts", hosts.allHosts(), &n.hosts);
    put("commands", commands.allCommands(), &n.commands);
    put("certificates", certificates.allCertificates(), &n.certificates);
    put("groups", groups.allGroups(), &n.groups);
    put("commandGroups", commands.allCommandGroups(), &n.commandGroups);
    put("notes", notes.allNotes(), &n.notes);
    put("noteGroups", noteGroups.allGroups(), &n.noteGroups);
    put("forwards", forwards.allForwards(), &n.forwards);
    if (!refused.isEmpty())
        return fail(refused);
    if (counts)
        *counts = n;
    // dump with no indent writes the compact form.
    return QString::fromStdString(backup.dump());
}

qint64 sizeInKb(qsizetype contentBytes) {
    // Adding 512 before the integer division rounds to the nearest kilobyte: 1535 bytes give 2047
    // / 1024 = 1, and 1536 bytes give 2048 / 1024 = 2.
    return (qint64(contentBytes) + 512) / 1024;
}

QString numberContent(const Counts &counts, qsizetype contentBytes) {
    // The member "size" holds the rounded kilobytes from sizeInKb, not the byte count.
    Json numbers = Json::object();
    numbers["hosts"] = counts.hosts;
    numbers["commands"] = counts.commands;
    numbers["certificates"] = counts.certificates;
    numbers["groups"] = counts.groups;
    numbers["commandGroups"] = counts.commandGroups;
    numbers["notes"] = counts.notes;
    numbers["noteGroups"] = counts.noteGroups;
    numbers["forwards"] = counts.forwards;
    numbers["size"] = sizeInKb(contentBytes);
    return QString::fromStdString(numbers.dump());
}

Result<void> updateLocalData(const Json &backup) {
    if (!backup.is_object())
        return fail(QStringLiteral("the backup is not a JSON object"));
    // One upload after the whole merge, not one per record.
    const AutoSync::Hold hold;
    Registry &registry = Registry::instance();
    auto &hosts = registry.putNew<HostServiceLogic>();
    auto &commands = registry.putNew<CommandServiceLogic>();
    auto &certificates = registry.putNew<CertificateServiceLogic>();
    auto &groups = registry.putNew<GroupServiceLogic>();
    auto &notes = registry.putNew<NotesServiceLogic>();
    auto &noteGroups = registry.putNew<NoteGroupsServiceLogic>();
    // The immediately run lambda lets each step return early while the hold still covers the whole
    // merge.
    const auto merged = [&]() -> Result<void> {
        // Kinds are merged one after another. A failing step returns at once, and the kinds
        // already merged stay written.
        Result<void> step = mergeKind<HostModel>(
            backup, "hosts", hosts.allHosts(), [&](const auto &r) { return hosts.addHost(r); },
            [&](const auto &r) { return hosts.updateHost(r); });
        if (!step.ok())
            return step;
        step = mergeKind<CommandModel>(
            backup, "commands", commands.allCommands(),
            [&](const auto &r) { return commands.addCommand(r); },
            [&](const auto &r) { return commands.updateCommand(r); });
        if (!step.ok())
            return step;
        step = mergeKind<CertificateModel>(
            backup, "certificates", certificates.allCertificates(),
            [&](const auto &r) { return certificates.addCertificate(r); },
            [&](const auto &r) { return certificates.updateCertificate(r); });
        if (!step.ok())
            return step;
        step = mergeKind<GroupModel>(
            backup, "groups", groups.allGroups(), [&](const auto &r) { return groups.addGroup(r); },
            [&](const auto &r) { return groups.updateGroup(r); });
        if (!step.ok())
            return step;
        step = mergeKind<CommandGroupModel>(
            backup, "commandGroups", commands.allCommandGroups(),
            [&](const auto &r) { return commands.addCommandGroup(r); },
            [&](const auto &r) { return commands.updateCommandGroup(r); });
        if (!step.ok())
            return step;
        step = mergeKind<NoteModel>(
            backup, "notes", notes.allNotes(), [&](const auto &r) { return notes.addNote(r); },
            [&](const auto &r) { return notes.updateNote(r); });
        if (!step.ok())
            return step;
        step = mergeKind<NoteGroupModel>(
            backup, "noteGroups", noteGroups.allGroups(),
            [&](const auto &r) { return noteGroups.addGroup(r); },
            [&](const auto &r) { return noteGroups.updateGroup(r); });
        if (!step.ok())
            return step;
        // Forwards may be missing (older backups); addForward replaces the rule of the same uuid.
        const auto forwards = backup.find("forwards");
        // Unlike the seven kinds before it, a missing forwards list counts as success, while a
        // value that is not a list fails.
        if (forwards == backup.end())
            return {};
        if (!forwards->is_array())
            return fail(QStringLiteral("the backup's \"forwards\" is not a list"));
        // The forward service is created only here, once a forwards list is known to be present.
        auto &forwardService = registry.putNew<ForwardServiceLogic>();
        QList<ForwardModelPtr> rules;
        // As in mergeKind, every rule is read before any is written, so one unreadable rule stores
        // none of them.
        for (const Json &element : *forwards) {
            Result<ForwardModelPtr> rule = ForwardModel::fromJson(element);
            if (!rule.ok())
                return fail(QStringLiteral("a record of \"forwards\" cannot be read: %1")
                                .arg(rule.error()));
            rules.append(*rule);
        }
        // A rule this installation cannot run (a port that is no number, say, from another
        // installation) is left out; the rest of the backup is restored, and the user told.
        int skipped = 0;
        // Every rule goes to addForward without a check of stored ids. A failed add is logged and
        // counted, not returned.
        for (const ForwardModelPtr &rule : rules) {
            if (const Result<void> added = forwardService.addForward(rule); !added.ok()) {
                consoleLine(QStringLiteral("A forward rule of the backup was not restored: ") +
                            added.error());
                ++skipped;
            }
        }
        // The user sees one toast with the number of skipped rules, and the merge still succeeds.
        if (skipped > 0)
            showToastFlat(QStringLiteral("部分转发规则未恢复"),
                          QStringLiteral("备份中有 %1 条转发规则无法使用（端口或地址无效），已跳过")
                              .arg(skipped),
                          QStringLiteral("warning"), 4000);
        return {};
    }();
    return merged;
}

} // namespace vantle::cloud_backup
