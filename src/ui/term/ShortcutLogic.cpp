/*
 * Converts the configurable terminal shortcuts between their stored JSON text, the ShortcutModel
 * list and a lookup from key combination to TermIntent. ShortcutLogic loads the list once through
 * createShortcutsModel, which stores the defaults when nothing is stored and migrates text in the
 * earlier form, then builds the key map with createShortcuts. Each later edit is stored before the
 * list and the map are replaced. Key events become a ShortcutKey in shortcutKeyOf and are looked
 * up in that map; key labels go both ways through shortcutKeyLabel and a table built from Qt's key
 * enumeration.
 */
#include "ShortcutLogic.h"

#include "logic/ConfigServiceLogic.h"
#include "util/ErrorLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMetaEnum>
#include <QRegularExpression>
#include <algorithm>

namespace vantle {

namespace {

struct IntentName {
    const char *name;
    TermIntent intent;
};

// The stored name of each binding and the intent it triggers; getIntent accepts only these names.
constexpr IntentName kIntents[] = {
    {"open_help", TermIntent::OpenHelp},
    {"copy", TermIntent::Copy},
    {"paste", TermIntent::Paste},
    {"all_select", TermIntent::AllSelect},
    {"ai", TermIntent::Ai},
    {"copy_term", TermIntent::CopyTerm},
    {"next_term", TermIntent::NextTerm},
    {"previous_term", TermIntent::PreviousTerm},
    {"close_term", TermIntent::CloseTerm},
    {"font_add_term", TermIntent::FontAdd},
    {"font_miniSh_term", TermIntent::FontMini},
};

// Upper-cased label → key, the first key of Qt's list for each label.
const QHash<QString, int> &keysByLabel() {
    // Built once on first use. Labels are upper-cased, so a stored "tab" or "Tab" finds the same
    // key as "TAB".
    static const QHash<QString, int> table = [] {
        QHash<QString, int> out;
        const QMetaEnum keys = QMetaEnum::fromType<Qt::Key>();
        for (int i = 0; i < keys.keyCount(); ++i) {
            const int key = keys.value(i);
            const QString label = shortcutKeyLabel(key).toUpper();
            // Several keys can share a label; the first key in Qt's enumeration order keeps it.
            if (!label.isEmpty() && !out.contains(label))
                out.insert(label, key);
        }
        return out;
    }();
    return table;
}

} // namespace

QJsonObject ShortcutModel::toJson() const {
    QJsonObject json;
    json.insert(QStringLiteral("name"), name);
    json.insert(QStringLiteral("description"), description);
    json.insert(QStringLiteral("isCtrlEnabled"), isCtrlEnabled);
    json.insert(QStringLiteral("isShiftEnabled"), isShiftEnabled);
    json.insert(QStringLiteral("isAltEnabled"), isAltEnabled);
    json.insert(QStringLiteral("targetKey"), targetKey);
    return json;
}

// Only the name and the description are required; a missing flag reads as false and a missing key
// as an empty text, which generateShortcuts leaves unbound.
Result<ShortcutModel> ShortcutModel::fromJson(const QJsonObject &json) {
    const QJsonValue name = json.value(QStringLiteral("name"));
    const QJsonValue description = json.value(QStringLiteral("description"));
    if (!name.isString() || !description.isString())
        return Error{QStringLiteral("A shortcut needs a text name and description.")};
    ShortcutModel model;
    model.name = name.toString();
    model.description = description.toString();
    model.isCtrlEnabled = json.value(QStringLiteral("isCtrlEnabled")).toBool(false);
    model.isShiftEnabled = json.value(QStringLiteral("isShiftEnabled")).toBool(false);
    model.isAltEnabled = json.value(QStringLiteral("isAltEnabled")).toBool(false);
    model.targetKey = json.value(QStringLiteral("targetKey")).toString();
    return model;
}

namespace {

ShortcutModel model(const char *name, const char *description, bool ctrl, bool shift, bool alt,
                    const char *key) {
    return ShortcutModel{QString::fromUtf8(name), QString::fromUtf8(description), ctrl, shift, alt,
                         QString::fromUtf8(key)};
}

// A JSON text value, escaped as QJsonDocument escapes it.
QString quotedJson(const QString &text) {
    // Example: the text a"b becomes the compact array ["a\"b"], and cutting off the first and last
    // character leaves "a\"b" with its quotes and escape.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.sliced(1, array.size() - 2));
}

QString flagJson(bool flag) {
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QList<ShortcutModel> defaultShortcutModels() {
    // The shell's own keys stay the shell's: Ctrl+W deletes a word, Ctrl+A goes to the start of
    // the line, Ctrl+R searches the history, Ctrl+N is the next history line, and the desktop
    // keeps Alt+Tab. Actions of the program take Ctrl+Shift, as terminals on Linux do.
    return {
        model("open_help", "打开快捷键说明", true, false, false, "F1"),
        model("copy", "复制终端内容", true, true, false, "C"),
        model("paste", "粘贴内容到终端", true, true, false, "V"),
        model("all_select", "全选终端内容", true, true, false, "A"),
        model("ai", "打开Ai助手", true, true, false, "R"),
        model("copy_term", "复制当前终端", true, true, false, "N"),
        model("next_term", "切换到下一个标签", true, false, false, "TAB"),
        model("previous_term", "切换到上一个标签", true, true, false, "TAB"),
        model("close_term", "关闭当前标签", true, true, false, "W"),
        model("font_add_term", "增大字体", true, false, false, "="),
        model("font_miniSh_term", "减小字体", true, false, false, "-"),
    };
}

// Must list the same names in the same order as defaultShortcutModels, because
// migrateEarlierShortcuts pairs the two lists by index.
QList<ShortcutModel> earlierDefaultShortcutModels() {
    return {
        model("open_help", "打开快捷键说明", true, false, false, "F1"),
        model("copy", "复制终端内容", true, true, false, "C"),
        model("paste", "粘贴内容到终端", true, true, false, "V"),
        model("all_select", "全选终端内容", true, false, false, "A"),
        model("ai", "打开Ai助手", true, false, false, "R"),
        model("copy_term", "复制当前终端", true, false, false, "N"),
        model("next_term", "切换到下一个标签", false, false, true, "TAB"),
        model("previous_term", "切换到上一个标签", false, false, true, "Q"),
        model("close_term", "关闭当前标签", true, false, false, "W"),
        model("font_add_term", "增大字体", true, false, false, "="),
        model("font_miniSh_term", "减小字体", true, false, false, "-"),
    };
}

bool isEarlierShortcutText(const QString &json) {
    // The earlier version wrote its objects through QJsonObject, whose keys come out sorted:
    // every object starts with "description". This version writes "name" first.
    static const QRegularExpression first(QStringLiteral("^\\s*\\[\\s*\\{\\s*\"(\\w+)\""));
    // Only the first key of the first object is looked at; an empty array or text that is not an
    // array of objects does not match and counts as current.
    const QRegularExpressionMatch m = first.match(json);
    return m.hasMatch() && m.captured(1) != QLatin1String("name");
}

QList<ShortcutModel> migrateEarlierShortcuts(QList<ShortcutModel> models) {
    const QList<ShortcutModel> earlier = earlierDefaultShortcutModels();
    const QList<ShortcutModel> current = defaultShortcutModels();
    for (ShortcutModel &m : models) {
        // Example: an all_select binding still on the earlier Ctrl+A takes the current
        // Ctrl+Shift+A, while one the user moved to Ctrl+Alt+A is left alone. Key texts compare
        // without case, so "tab" matches "TAB".
        for (qsizetype i = 0; i < earlier.size(); ++i) {
            const ShortcutModel &old = earlier[i];
            // Only a binding the user never changed takes the new default.
            if (m.name == old.name && m.isCtrlEnabled == old.isCtrlEnabled &&
                m.isShiftEnabled == old.isShiftEnabled && m.isAltEnabled == old.isAltEnabled &&
                m.targetKey.compare(old.targetKey, Qt::CaseInsensitive) == 0) {
                m.isCtrlEnabled = current[i].isCtrlEnabled;
                m.isShiftEnabled = current[i].isShiftEnabled;
                m.isAltEnabled = current[i].isAltEnabled;
                m.targetKey = current[i].targetKey;
            }
        }
    }
    return models;
}

QString shortcutModelsToJson(const QList<ShortcutModel> &models) {
    // Written by hand so that each object keeps the key order of the format, "name" first.
    QStringList objects;
    for (const ShortcutModel &m : models)
        objects << QStringLiteral("{\"name\":%1,\"description\":%2,\"isCtrlEnabled\":%3,"
                                  "\"isShiftEnabled\":%4,\"isAltEnabled\":%5,\"targetKey\":%6}")
                       .arg(quotedJson(m.name), quotedJson(m.description),
                            flagJson(m.isCtrlEnabled), flagJson(m.isShiftEnabled),
                            flagJson(m.isAltEnabled), quotedJson(m.targetKey));
    // The output is an array even for an empty list: "[]".
    return QLatin1Char('[') + objects.join(QLatin1Char(',')) + QLatin1Char(']');
}

// One item that is not an object, or that lacks a text name or description, fails the whole list
// rather than being skipped.
Result<QList<ShortcutModel>> shortcutModelsFromJson(const QString &json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return Error{QStringLiteral("The shortcuts are not JSON: ") + error.errorString()};
    if (!doc.isArray())
        return Error{QStringLiteral("The shortcuts are not a JSON array.")};
    QList<ShortcutModel> out;
    for (const QJsonValue &item : doc.array()) {
        if (!item.isObject())
            return Error{QStringLiteral("A shortcut is not a JSON object.")};
        Result<ShortcutModel> model = ShortcutModel::fromJson(item.toObject());
        if (!model)
            return Error{model.error()};
        out.append(std::move(*model));
    }
    return out;
}

TermIntent getIntent(const QString &name) {
    for (const IntentName &entry : kIntents)
        if (name == QLatin1String(entry.name))
            return entry.intent;
    // Reached for a stored name outside kIntents; createShortcuts catches this and keeps the key
    // map it already had.
    throw UnknownShortcutError(("Unknown shortcut name: " + name).toStdString());
}

QString shortcutKeyLabel(int key) {
    if (key == Qt::Key_Space)
        return QStringLiteral("Space");
    if (key == Qt::Key_Backtab)
        return QStringLiteral("Tab");
    // Printable ASCII above the space and the Latin-1 range from 0xA1 are labelled by their own
    // character, for example Qt::Key_A (0x41) as "A".
    if ((key > 0x20 && key < 0x7f) || (key >= 0xa1 && key <= 0xff))
        return QString(QChar(char16_t(key)));
    if (key == Qt::Key_unknown || key == 0)
        return QString();
    // Other keys take Qt's portable name, such as "F1" or "Tab".
    return QKeySequence(key).toString(QKeySequence::PortableText);
}

std::optional<int> shortcutKeyForLabel(const QString &label) {
    if (label.isEmpty())
        return std::nullopt;
    const auto &table = keysByLabel();
    const auto it = table.constFind(label.toUpper());
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

ShortcutKeyMap generateShortcuts(const QList<ShortcutModel> &models) {
    ShortcutKeyMap map;
    for (const ShortcutModel &model : models) {
        if (model.targetKey.isEmpty())
            continue;
        // A label that names no Qt key leaves the binding unbound instead of failing.
        const std::optional<int> key = shortcutKeyForLabel(model.targetKey);
        if (!key)
            continue;
        map.insert(ShortcutKey{*key, model.isCtrlEnabled, model.isShiftEnabled, model.isAltEnabled},
                   getIntent(model.name));
    }
    return map;
}

std::optional<ShortcutKey> shortcutKeyOf(const QKeyEvent *event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Any combination that includes Meta is never a shortcut.
    if (mods & Qt::MetaModifier)
        return std::nullopt;
    int key = event->key();
    // Shift+Tab arrives as its own key.
    if (key == Qt::Key_Backtab)
        key = Qt::Key_Tab;
    return ShortcutKey{key, bool(mods & Qt::ControlModifier), bool(mods & Qt::ShiftModifier),
                       bool(mods & Qt::AltModifier)};
}

std::optional<TermIntent> lookupShortcut(const ShortcutKeyMap &map, const QKeyEvent *event) {
    const std::optional<ShortcutKey> key = shortcutKeyOf(event);
    if (!key)
        return std::nullopt;
    const auto it = map.constFind(*key);
    if (it == map.constEnd())
        return std::nullopt;
    return *it;
}

ShortcutLogic::ShortcutLogic(ConfigServiceLogic *configs)
    : m_configs(configs ? *configs : Registry::instance().putNew<ConfigServiceLogic>()) {}

void ShortcutLogic::createShortcutsModel() {
    const ConfigItemPtr item = m_configs.loadConfig(QLatin1String(kSettingName));
    const QString stored =
        item && item->value.kind() == BoxValue::Kind::Text ? item->value.toText() : QString();
    QList<ShortcutModel> models;
    // Empty or blank stored text, or a stored value that is not text, gets the defaults, which are
    // also stored.
    if (!stored.trimmed().isEmpty()) {
        Result<QList<ShortcutModel>> parsed = shortcutModelsFromJson(stored);
        // Text in the earlier form is rewritten with "name" first, so isEarlierShortcutText is
        // false on the next start and the migration runs only once.
        if (parsed && isEarlierShortcutText(stored)) {
            // Once: the bindings still on the earlier defaults move to the new ones, and the
            // list is stored in this version's form, so a key chosen later stays as chosen.
            models = migrateEarlierShortcuts(std::move(*parsed));
            if (auto saved = m_configs.updateConfig(QLatin1String(kSettingName),
                                                    shortcutModelsToJson(models));
                !saved)
                reportBackgroundError(QStringLiteral("Cannot store the shortcuts: ") +
                                      saved.error());
        } else if (parsed) {
            models = std::move(*parsed);
        } else {
            // Unreadable stored text falls back to the defaults for this run only; the stored text
            // is left as it is.
            reportBackgroundError(QStringLiteral("Cannot read the shortcuts: ") + parsed.error());
            models = defaultShortcutModels();
        }
    } else {
        models = defaultShortcutModels();
        if (auto saved =
                m_configs.updateConfig(QLatin1String(kSettingName), shortcutModelsToJson(models));
            !saved)
            reportBackgroundError(QStringLiteral("Cannot store the shortcuts: ") + saved.error());
    }
    shortcutModels.set(std::move(models));
    // The list must be set first: createShortcuts builds the key map from it.
    createShortcuts();
}

void ShortcutLogic::createShortcuts() {
    try {
        // If a name is unknown, the whole build fails and the previous key map stays in place.
        shortcuts.set(generateShortcuts(shortcutModels.value()));
    } catch (const UnknownShortcutError &error) {
        reportBackgroundError(QString::fromStdString(error.what()));
    }
}

Result<void> ShortcutLogic::updateShortcutModel(int index, const ShortcutModel &record) {
    QList<ShortcutModel> models = shortcutModels.value();
    // An out-of-range index changes nothing, neither stored nor shown.
    if (index < 0 || index >= models.size())
        return Error{QStringLiteral("No shortcut at index %1.").arg(index)};
    models[index] = record;
    // Stored first: a change the disk refuses is neither shown nor bound.
    if (Result<void> stored = m_configs.updateConfig(QLatin1String(kSettingName), shortcutModelsToJson(models));
        !stored)
        return stored;
    shortcutModels.set(models);
    createShortcuts();
    return {};
}

std::optional<TermIntent> ShortcutLogic::intentFor(const QKeyEvent *event) const {
    return lookupShortcut(shortcuts.value(), event);
}

// The returned hook captures this, so it must not outlive this object. It returns true only when
// the event was a bound shortcut and the action ran, leaving other keys to the caller.
std::function<bool(QKeyEvent *)> ShortcutLogic::keyMapHook(std::function<void(TermIntent)> action) {
    return [this, action = std::move(action)](QKeyEvent *event) {
        const std::optional<TermIntent> intent = intentFor(event);
        if (!intent)
            return false;
        action(*intent);
        return true;
    };
}

std::optional<int> ShortcutLogic::changeTermFontSize(int delta) {
    const ConfigItemPtr item = m_configs.loadConfig(QStringLiteral("term_font_size"));
    // With no stored font size there is nothing to change, and the call returns no size.
    if (!item)
        return std::nullopt;
    // A stored value that is neither an integer nor a number starts from 16; a double is rounded,
    // so 15.6 with delta 1 gives 17 before clamping.
    qint64 size = 16;
    if (item->value.kind() == BoxValue::Kind::Int)
        size = item->value.toInt();
    else if (item->value.kind() == BoxValue::Kind::Double)
        size = qRound64(item->value.toDouble());
    // A size that would make the text unreadable or absurdly large is not stored.
    size = std::clamp<qint64>(size + delta, kMinTermFontSize, kMaxTermFontSize);
    // When storing fails, no size is returned, so the caller keeps the font it has.
    if (auto saved = m_configs.updateConfig(QStringLiteral("term_font_size"), size); !saved) {
        reportBackgroundError(QStringLiteral("Cannot store the font size: ") + saved.error());
        return std::nullopt;
    }
    return int(size);
}

} // namespace vantle
