#pragma once

// Key bindings of the terminal actions. The bindings are a list of ShortcutModel records kept as
// JSON in the setting "shortcuts"; they are turned into a key map (an exact key combination →
// the action's intent) that the terminal view consults before the terminal gets the key.

#include "registry/Reactive.h"
#include "registry/Registry.h"
#include "util/Result.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QKeyEvent;

namespace vantle {

class ConfigServiceLogic;

struct ShortcutModel {
    QString name;        // the action, e.g. "close_term"
    QString description; // shown in the editor
    bool isCtrlEnabled = false;
    bool isShiftEnabled = false;
    bool isAltEnabled = false;
    QString targetKey; // a key label such as "W", "F1", "Tab"; "" for none

    QJsonObject toJson() const;
    // "name" and "description" must be texts; a missing or null flag is false, a missing or
    // null "targetKey" is "".
    static Result<ShortcutModel> fromJson(const QJsonObject &json);
    friend bool operator==(const ShortcutModel &, const ShortcutModel &) = default;
};

// What a binding asks of a pane (TermWidget::runIntent, the pane's TermActions).
enum class TermIntent {
    OpenHelp,     // OpenHelpIntent
    Copy,         // CopyIntent
    Paste,        // PasteIntent
    AllSelect,    // AllSelectIntent
    Ai,           // AiIntent
    CopyTerm,     // CopyTermIntent
    NextTerm,     // NextTermIntent
    PreviousTerm, // PreviousTermIntent
    CloseTerm,    // CloseTermIntent
    FontAdd,      // FontAddIntent
    FontMini      // FontMiniIntent
};

// The eleven bindings a new installation starts with.
QList<ShortcutModel> defaultShortcutModels();
// The defaults of earlier versions, which took keys the shell and the desktop use.
QList<ShortcutModel> earlierDefaultShortcutModels();
// Whether a stored text was written by an earlier version (its objects do not start with
// "name").
bool isEarlierShortcutText(const QString &json);
// Each binding still holding its earlier default gets the current default; bindings the user
// changed, and unknown names, stay as they are.
QList<ShortcutModel> migrateEarlierShortcuts(QList<ShortcutModel> models);
QString shortcutModelsToJson(const QList<ShortcutModel> &models);
Result<QList<ShortcutModel>> shortcutModelsFromJson(const QString &json);

class UnknownShortcutError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// The intent of an action name; any other name throws "Unknown shortcut name: " + name.
TermIntent getIntent(const QString &name);

// A key with exactly these Ctrl, Shift and Alt states (and no Meta).
struct ShortcutKey {
    int key = 0; // Qt::Key
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    friend bool operator==(const ShortcutKey &, const ShortcutKey &) = default;
};
inline size_t qHash(const ShortcutKey &k, size_t seed = 0) {
    return ::qHash(k.key, seed) ^ (size_t(k.ctrl) << 1 | size_t(k.shift) << 2 | size_t(k.alt) << 3);
}
using ShortcutKeyMap = QHash<ShortcutKey, TermIntent>;

// The label of a key as the editor stores it: the character of a character key ("W", "="),
// the name of other keys ("Tab", "F1", "Esc"); "" for a key without a label.
QString shortcutKeyLabel(int key);
// The first known key whose label, upper-cased, equals the text upper-cased.
std::optional<int> shortcutKeyForLabel(const QString &label);

// Binds each record with a key to its intent; records whose targetKey names no key are
// skipped. Throws UnknownShortcutError for a record with an unknown name.
ShortcutKeyMap generateShortcuts(const QList<ShortcutModel> &models);
// The key event's combination, or nothing for an event with Meta held.
std::optional<ShortcutKey> shortcutKeyOf(const QKeyEvent *event);
std::optional<TermIntent> lookupShortcut(const ShortcutKeyMap &map, const QKeyEvent *event);

// The bindings of the terminal actions, loaded from and saved to the setting "shortcuts".
class ShortcutLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kSettingName = "shortcuts";

    // Uses the registered ConfigServiceLogic unless one is given.
    explicit ShortcutLogic(ConfigServiceLogic *configs = nullptr);

    Reactive<QList<ShortcutModel>> shortcutModels;
    Reactive<ShortcutKeyMap> shortcuts;

    // Reads the setting; when it is empty, the defaults are used and stored. A stored text that
    // cannot be read leaves the setting as it is and uses the defaults.
    void createShortcutsModel();
    // Rebuilds the key map; on an unknown name the map stays as it was and the error goes to
    // the error log.
    void createShortcuts();
    // Replaces the record at index, rebuilds the key map and stores the whole list.
    Result<void> updateShortcutModel(int index, const ShortcutModel &record);

    std::optional<TermIntent> intentFor(const QKeyEvent *event) const;
    // A key map hook for TermView::setKeyMap: a bound combination runs the action and is kept
    // from the terminal.
    std::function<bool(QKeyEvent *)> keyMapHook(std::function<void(TermIntent)> action);

    static constexpr int kMinTermFontSize = 6;
    static constexpr int kMaxTermFontSize = 72;
    // The actions of FontAddIntent and FontMiniIntent: the setting "term_font_size" plus delta,
    // kept within 6..72; returns the stored size, or nothing when the setting is missing.
    std::optional<int> changeTermFontSize(int delta);

private:
    ConfigServiceLogic &m_configs;
};

} // namespace vantle
