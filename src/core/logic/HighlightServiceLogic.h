#pragma once

#include "logic/RecordBox.h"
#include "model/HighlightModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

#include <QList>
#include <QString>
#include <optional>

namespace vantle {

// The terminal highlight rules, in the store's key order.
class HighlightState : public QObject {
    Q_OBJECT
public:
    Reactive<QList<HighlightModelPtr>> highlights;
};

// Highlight rules of the box "highlights". They stay on this machine: the cloud backup leaves
// them out.
class HighlightServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "highlights";

    HighlightServiceLogic();
    // Loads the rules; an empty store gets the default rule that colours IP addresses.
    void onInit() override;
    HighlightState &state() const { return *m_state; }

    // Stores the rule under its id, replacing a rule with that id (adding and editing alike).
    Result<void> addHighlight(const HighlightModelPtr &rule);
    Result<void> deleteHighlight(const QString &id);

    // The default rule, with a new id and the current time.
    static HighlightModelPtr defaultRule();

private:
    void reload();

    HighlightState *m_state;
    RecordBox<HighlightModel> m_box{QLatin1String(kBoxName)};
};

// Reads a colour text: an optional "#", then exactly 3, 6 or 8 hexadecimal digits. Three digits
// are doubled one by one (abc is AABBCC), six get the opaque alpha FF in front, eight are
// ARGB. Anything else is not a colour.
std::optional<quint32> parseHighlightColor(const QString &text);

} // namespace vantle
