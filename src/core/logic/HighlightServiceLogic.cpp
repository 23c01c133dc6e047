/*
 * Keeps highlight rules in a box and mirrors them into HighlightState after each successful write,
 * so the shown list follows what was stored; also parses colour texts. onInit must run before the
 * rules are listed: it opens the box, loads it, and adds the default rule when the store holds
 * none.
 */
#include "HighlightServiceLogic.h"

#include <QUuid>

namespace vantle {

HighlightServiceLogic::HighlightServiceLogic()
    : m_state(&Registry::instance().putNew<HighlightState>()) {}

void HighlightServiceLogic::onInit() {
    // When the box cannot be opened (RecordBox has already logged why), the list stays empty and
    // no default rule is added.
    if (!m_box.open())
        return;
    reload();
    if (m_state->highlights.value().isEmpty()) {
        // If the default rule cannot be stored, the list stays empty, so the next start tries
        // again.
        if (auto added = addHighlight(defaultRule()); !added)
            reportBackgroundError(QStringLiteral("Cannot store the default highlight rule: ") +
                                  added.error());
    }
}

HighlightModelPtr HighlightServiceLogic::defaultRule() {
    auto rule = std::make_shared<HighlightModel>();
    rule->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    rule->name = QStringLiteral("ip地址");
    rule->regex = QStringLiteral("(\\d+\\.){3}\\d+(:\\d+)?");
    rule->color = QStringLiteral("#55A9D3");
    rule->createdAt = QDateTime::currentDateTime();
    return rule;
}

void HighlightServiceLogic::reload() {
    // The list is read back from the box rather than patched, so the state matches what was
    // stored.
    m_state->highlights.set(m_box.all());
}

Result<void> HighlightServiceLogic::addHighlight(const HighlightModelPtr &rule) {
    if (auto put = m_box.put(rule->id, rule); !put)
        return put;
    reload();
    return {};
}

Result<void> HighlightServiceLogic::deleteHighlight(const QString &id) {
    if (auto removed = m_box.remove(id); !removed)
        return removed;
    reload();
    return {};
}

std::optional<quint32> parseHighlightColor(const QString &text) {
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('#')))
        digits = digits.mid(1);
    const qsizetype n = digits.size();
    if (n != 3 && n != 6 && n != 8)
        return std::nullopt;
    quint32 value = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        int d;
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        else
            return std::nullopt;
        // Each digit shifts the value by four bits, and a three-digit text shifts twice per digit.
        // For "#abc": a gives AA, then AABB, then AABBCC, and with no alpha given the result is
        // FFAABBCC. Eight digits fill exactly 32 bits.
        value = (value << 4) | quint32(d);
        if (n == 3)
            value = (value << 4) | quint32(d);
    }
    if (n != 8)
        value |= 0xFF000000u;
    return value;
}

} // namespace vantle
