/*
 * Converts the earlier version's JSON store into current records once. HostStorage::onInit checks
 * the done setting, runs a LegacyImport over the store file, and then stores the setting as true
 * only if every record that could be read was also stored. LegacyImport checks and reads the file,
 * then walks the keys for groups, "secures", hosts, command folders and commands in that order. It
 * hands each element to a converter that reads its fields through OldRecord, which keeps the first
 * problem. finished turns a record with a problem into a failure. Skipped records are only logged,
 * but a record that cannot be stored keeps the setting unset.
 */
#include "HostStorage.h"

#include "logic/CertificateServiceLogic.h"
#include "logic/CommandParams.h"
#include "logic/CommandServiceLogic.h"
#include "logic/ConfigServiceLogic.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "logic/RecordBox.h"
#include "store/HiveHelper.h"
#include "util/Console.h"
#include "util/ErrorLog.h"
#include "util/Format.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace vantle {

namespace {

using LegacyJson = nlohmann::json;

// A key full of damaged records would otherwise write one log entry each.
constexpr int kMaxReportedPerKey = 20;

// Callers check is_string first; on any other JSON type the library's get throws.
QString textOf(const LegacyJson &json) {
    return QString::fromStdString(json.get<std::string>());
}

// Imported folders and commands get the time of the import as their creation time, in
// kDefaultDateFormat.
QString now() {
    return QDateTime::currentDateTime().toString(QLatin1String(kDefaultDateFormat));
}

// The fields of one old record. The first problem found is the reason the record is skipped;
// problems name keys, never values (the records hold passwords and private keys).
class OldRecord {
public:
    // Holds a reference, so the JSON element must outlive the record; it does while importKey
    // converts it.
    explicit OldRecord(const LegacyJson &json)
        : m_json(json) {}

    bool ok() const { return m_problem.isEmpty(); }
    const QString &problem() const { return m_problem; }

    // A missing or non-text field (null included, unlike optionalText) records a problem and
    // yields an empty text. The converter can go on reading, and finished drops the record later.
    QString text(const char *key) {
        const LegacyJson *value = required(key);
        if (value && !value->is_string())
            reject(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
        return value && value->is_string() ? textOf(*value) : QString();
    }

    // Absent and null are the same: the record has no such value.
    std::optional<QString> optionalText(const char *key) {
        const auto it = m_json.find(key);
        if (it == m_json.end() || it->is_null())
            return std::nullopt;
        // Any other value that is not a text is a problem, like a required field that is missing.
        if (!it->is_string()) {
            reject(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
            return std::nullopt;
        }
        return textOf(*it);
    }

    // nlohmann stores non-negative integers as unsigned and negative ones as signed, so both
    // branches are needed: 22 takes the first and -1 the second. An unsigned value above the
    // qint64 maximum, a fraction such as 22.5, a text or null is rejected and yields 0.
    qint64 integer(const char *key) {
        const LegacyJson *value = required(key);
        if (!value)
            return 0;
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(value->get<std::uint64_t>());
        if (value->is_number_integer() && !value->is_number_unsigned())
            return value->get<std::int64_t>();
        reject(QStringLiteral("\"%1\" is not a whole number").arg(QLatin1String(key)));
        return 0;
    }

    // The old record's own id keeps a second import from doubling it.
    QString uuid() {
        // A fallback id is made whether or not the record has one. A uuid that is not a text still
        // gets a fresh id, but the record is rejected.
        return optionalText("uuid").value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    }

private:
    // Only presence is checked here; a present null is returned, and the caller judges it.
    const LegacyJson *required(const char *key) {
        const auto it = m_json.find(key);
        if (it == m_json.end()) {
            reject(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            return nullptr;
        }
        return &*it;
    }

    // Later problems are ignored, so the message names the first key that failed.
    void reject(QString why) {
        if (m_problem.isEmpty())
            m_problem = std::move(why);
    }

    const LegacyJson &m_json;
    QString m_problem;
};

// On failure the record built so far is discarded, and only the problem text, which names a key,
// is returned.
template<typename T>
Result<std::shared_ptr<T>> finished(const OldRecord &old, std::shared_ptr<T> record) {
    if (!old.ok())
        return fail(old.problem());
    return record;
}

Result<GroupModelPtr> groupOf(OldRecord old) {
    auto group = std::make_shared<GroupModel>();
    group->name = old.text("name");
    // A 32-bit ARGB value; older writers stored it signed (opaque white is -1).
    const auto argb = quint32(old.integer("color"));
    // hostCount is read only to check it: a record that lacks it or holds something other than a
    // whole number is skipped. Its value is not kept, and hostNum starts at 0.
    old.integer("hostCount");
    group->id = old.uuid();
    // Eight upper-case hex digits, padded with zeros: a stored -1 becomes FFFFFFFF, and a stored
    // 255 becomes 000000FF.
    group->color = QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
    group->syncStatus = 0;
    group->version = 1;
    group->hostNum = 0;
    return finished(old, group);
}

Result<CertificateModelPtr> certificateOf(OldRecord old) {
    auto certificate = std::make_shared<CertificateModel>();
    certificate->id = old.uuid();
    certificate->name = old.text("name");
    // type and length are checked the same way but not kept. The stored length is replaced by the
    // size of the key text.
    old.text("type");
    old.integer("length");
    const QString stored = old.text("privateKey");
    certificate->privateKeyPassword = old.text("privateKeyPassword");
    // The size is measured before trimming and before the line endings change: a key "abc\r\n"
    // gives length 5 and the key abc.
    certificate->length = stored.size();
    certificate->privateKey =
        stored.trimmed().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    certificate->version = 1;
    return finished(old, certificate);
}

Result<HostModelPtr> hostOf(OldRecord old) {
    auto host = std::make_shared<HostModel>();
    host->id = old.uuid();
    host->ipAddress = old.text("host");
    host->port = old.integer("port");
    host->username = old.text("username");
    // An absent or null password becomes empty text. The name falls back to the address, and the
    // group falls back to "default".
    host->password = old.optionalText("password").value_or(QString());
    const std::optional<QString> keyPath = old.optionalText("keyPath");
    host->name = old.optionalText("name").value_or(host->ipAddress);
    host->remark = old.optionalText("remark");
    host->groupId = old.optionalText("group").value_or(QStringLiteral("default"));
    // A non-empty key path selects connection type 1 and is carried as the certificate id as it
    // stands. An empty or absent one selects type 0 with no certificate.
    const bool byKey = keyPath && !keyPath->isEmpty();
    host->connectionType = byKey ? 1 : 0;
    host->certificateId = byKey ? keyPath : std::nullopt;
    host->encoding = QStringLiteral("utf-8");
    host->syncStatus = 0;
    host->version = 1;
    host->connectStatus = 0;
    host->lastConnection = std::nullopt;
    host->order = std::nullopt;
    return finished(old, host);
}

Result<CommandGroupModelPtr> commandGroupOf(OldRecord old) {
    auto group = std::make_shared<CommandGroupModel>();
    group->name = old.text("name");
    group->id = old.uuid();
    group->createTime = now();
    group->version = 1;
    group->syncStatus = 0;
    return finished(old, group);
}

Result<CommandModelPtr> commandOf(OldRecord old) {
    auto command = std::make_shared<CommandModel>();
    command->name = old.text("name");
    command->code = old.text("statement");
    // parameterCount is only checked. The parameters are taken from the statement text instead.
    old.integer("parameterCount");
    command->id = old.uuid();
    // A command without a folder goes to the group id "0".
    command->groupId = old.optionalText("folderId").value_or(QStringLiteral("0"));
    command->codeParams = command_params::extractSpecialParams(command->code);
    command->createTime = now();
    command->version = 1;
    command->syncStatus = 0;
    command->share = 0;
    return finished(old, command);
}

// One run of the import over the store's file.
class LegacyImport {
public:
    explicit LegacyImport(QString path)
        : m_path(std::move(path)) {}

    // Imports every readable record; false when something could not be stored or the file could
    // not be read, so that a later start tries again.
    bool run() {
        // Returns m_complete rather than false when the store cannot be used. A store that is not
        // a file, is too large or is not an object leaves it true, so the setting is set and the
        // store is not read again. An open or read failure clears it, and the next start retries.
        const std::optional<LegacyJson> store = readStore();
        if (!store)
            return m_complete;
        // The four services are obtained from the registry before any key is read; the lambdas
        // below add each record through their add methods.
        Registry &registry = Registry::instance();
        auto &groups = registry.putNew<GroupServiceLogic>();
        auto &certificates = registry.putNew<CertificateServiceLogic>();
        auto &hosts = registry.putNew<HostServiceLogic>();
        // Registering the command service loads its lists from both boxes.
        auto &commands = registry.putNew<CommandServiceLogic>();

        // A failed add clears m_complete inside importKey; the remaining keys are still imported.
        importKey<GroupModel>(*store, "groups", &groupOf,
                              [&](const GroupModelPtr &r) { return groups.addGroup(r); });
        importKey<CertificateModel>(
            *store, "secures", &certificateOf,
            [&](const CertificateModelPtr &r) { return certificates.addCertificate(r); });
        importKey<HostModel>(*store, "hosts", &hostOf,
                             [&](const HostModelPtr &r) { return hosts.addHost(r); });
        // Folders go straight into their box, without a sync for each; the service's list is
        // read again so that the command panel shows them at once, not after a restart.
        RecordBox<CommandGroupModel> folders{QLatin1String(CommandServiceLogic::kGroupsBox)};
        // This is a second handle on the command groups box. Records put through it are not in the
        // command service's list until that list is set again below.
        importKey<CommandGroupModel>(
            *store, "commandFolder", &commandGroupOf,
            [&](const CommandGroupModelPtr &r) { return folders.put(r->id, r); });
        commands.state().commandGroups.set(commands.allCommandGroups());
        importKey<CommandModel>(*store, "command", &commandOf,
                                [&](const CommandModelPtr &r) { return commands.addCommand(r); });
        return m_complete;
    }

private:
    // The store's object; an empty one when there is no store. Nothing when it cannot be used.
    std::optional<LegacyJson> readStore() {
        // A missing store file counts as an empty object: every key is absent, nothing is
        // imported, and the run counts as complete.
        const QFileInfo info(m_path);
        if (!info.exists())
            return LegacyJson::object();
        // Only a plain file: opening a pipe or a device could wait for ever.
        if (!info.isFile()) {
            report(QStringLiteral("The legacy store %1 is not a file; nothing is imported.")
                       .arg(m_path));
            return std::nullopt;
        }
        // This check comes before opening, so an oversized file is never read.
        if (info.size() > HostStorage::kMaxStoreBytes) {
            reportTooLarge();
            return std::nullopt;
        }
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Perhaps a passing condition: the next start tries again.
            m_complete = false;
            report(QStringLiteral("The legacy store %1 cannot be opened: %2")
                       .arg(m_path, file.errorString()));
            return std::nullopt;
        }
        // Reading one byte past the limit catches a file that grew after the size check; if more
        // than kMaxStoreBytes bytes arrive, the store is rejected here too.
        const QByteArray bytes = file.read(HostStorage::kMaxStoreBytes + 1);
        if (file.error() != QFileDevice::NoError) {
            m_complete = false;
            report(QStringLiteral("The legacy store %1 cannot be read: %2")
                       .arg(m_path, file.errorString()));
            return std::nullopt;
        }
        if (bytes.size() > HostStorage::kMaxStoreBytes) {
            reportTooLarge();
            return std::nullopt;
        }
        // No exceptions: a parser's message quotes the text around the fault, which may be a
        // password.
        LegacyJson store = LegacyJson::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
        if (!store.is_object()) {
            report(QStringLiteral("The legacy store %1 is not a JSON object; nothing is imported.")
                       .arg(m_path));
            return std::nullopt;
        }
        return store;
    }

    // The records under key: nothing, without a message, when it holds nothing.
    std::optional<LegacyJson> arrayAt(const LegacyJson &store, const char *key) {
        // Each key holds its array as JSON text inside a string, so the string is parsed a second
        // time. An array stored directly, a number or text that does not parse is reported once,
        // and the key is skipped.
        const auto it = store.find(key);
        if (it == store.end() || it->is_null())
            return std::nullopt;
        if (it->is_string()) {
            const std::string &text = it->get_ref<const std::string &>();
            LegacyJson array = LegacyJson::parse(text, nullptr, false);
            if (array.is_array())
                return array;
        }
        report(QStringLiteral("The legacy store's \"%1\" does not hold a text with a JSON array; "
                              "its records are skipped.")
                   .arg(QLatin1String(key)));
        return std::nullopt;
    }

    template<typename T, typename Add>
    void importKey(const LegacyJson &store, const char *key,
                   Result<std::shared_ptr<T>> (*convert)(OldRecord), Add add) {
        const std::optional<LegacyJson> array = arrayAt(store, key);
        if (!array)
            return;
        if (qstrcmp(key, "hosts") == 0)
            consoleLine(QStringLiteral("--------hostsList") + QString::number(array->size()));
        // Positions count from 1 over all elements, skipped ones included, so a message points at
        // the element's place in the array.
        int position = 0;
        int skipped = 0;
        for (const LegacyJson &element : *array) {
            ++position;
            const Result<std::shared_ptr<T>> record =
                element.is_object()
                    ? convert(OldRecord(element))
                    : Result<std::shared_ptr<T>>(fail(QStringLiteral("it is not a JSON object")));
            if (!record) {
                // Only the first kMaxReportedPerKey skips are reported one by one. With 25 bad
                // records, 20 messages appear, followed by one total of 25.
                if (++skipped <= kMaxReportedPerKey)
                    report(QStringLiteral("Legacy record %1 of \"%2\" is skipped: %3.")
                               .arg(position)
                               .arg(QLatin1String(key), record.error()));
                continue;
            }
            // A record that converts but cannot be stored clears m_complete, so the whole store is
            // imported again at the next start. A record that cannot be converted never clears it.
            if (const Result<void> added = add(*record); !added) {
                m_complete = false;
                report(QStringLiteral("Legacy record %1 of \"%2\" cannot be stored: %3")
                           .arg(position)
                           .arg(QLatin1String(key), added.error()));
            }
        }
        if (skipped > kMaxReportedPerKey)
            report(QStringLiteral("%1 legacy records of \"%2\" are skipped in all.")
                       .arg(skipped)
                       .arg(QLatin1String(key)));
    }

    void reportTooLarge() const {
        report(QStringLiteral("The legacy store %1 is larger than %2 bytes; nothing is imported.")
                   .arg(m_path, QString::number(HostStorage::kMaxStoreBytes)));
    }

    static void report(const QString &message) { reportBackgroundError(message); }

    QString m_path;
    // Starts true and is only ever cleared.
    bool m_complete = true;
};

// Only a stored Bool true counts. No item, another kind of value, or false means the import runs.
bool isDone(const ConfigItemPtr &item) {
    return item && item->value.kind() == BoxValue::Kind::Bool && item->value.toBool();
}

} // namespace

QString HostStorage::defaultStorePath() {
    return QDir(HiveHelper::documentsDataFolder()).filePath(QLatin1String(kStoreFileName));
}

HostStorage::HostStorage(QString storePath)
    : m_storePath(std::move(storePath)) {}

void HostStorage::onInit() {
    consoleLine(QStringLiteral("-----------------------init"));
    auto &configs = Registry::instance().putNew<ConfigServiceLogic>();
    if (isDone(configs.loadConfig(QLatin1String(kDoneSetting)))) {
        consoleLine(QStringLiteral("load over"));
        return;
    }
    consoleLine(QStringLiteral("load old data"));
    // Checked before the import, so only an existing plain file can make importedStore true, not a
    // run with no store.
    const bool storeExists = QFileInfo(m_storePath).isFile();
    // Every record is stored before the setting says so.
    const bool complete = LegacyImport(m_storePath).run();

    // The setting is loaded again after the import. It must already exist: this code never creates
    // it and only sets its value.
    const ConfigItemPtr done = configs.loadConfig(QLatin1String(kDoneSetting));
    if (!done) {
        reportBackgroundError(QStringLiteral("The setting %1 does not exist; the legacy data will "
                                             "be imported again at the next start.")
                                  .arg(QLatin1String(kDoneSetting)));
        return;
    }
    if (!complete) {
        reportBackgroundError(QStringLiteral("Not all legacy data could be stored; it will be "
                                             "imported again at the next start."));
        return;
    }
    // The item is the stored record itself: a value that could not be stored must not linger.
    BoxValue previous = std::exchange(done->value, BoxValue(true));
    if (const Result<void> saved = configs.saveConfig(done); !saved) {
        done->value = std::move(previous);
        reportBackgroundError(QStringLiteral("The setting %1 cannot be stored: %2")
                                  .arg(QLatin1String(kDoneSetting), saved.error()));
        return;
    }
    // Reached only after a complete import and a saved setting.
    m_importedStore = storeExists;
}

} // namespace vantle
