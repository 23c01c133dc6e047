/*
 * Keeps port-forward rules in the "forwards" box and mirrors the whole box into ForwardState.
 * addForward validates a rule before writing it, and each successful write reloads the list.
 * getForwardsByHostUUID filters the mirrored list, not the box.
 */
#include "ForwardServiceLogic.h"

namespace vantle {

ForwardServiceLogic::ForwardServiceLogic()
    : m_state(&Registry::instance().putNew<ForwardState>()) {}

void ForwardServiceLogic::onInit() {
    // If the box cannot be opened, forwards stays empty.
    if (!m_box.open())
        return;
    reload();
}

void ForwardServiceLogic::reload() {
    m_state->forwards.set(m_box.all());
}

std::optional<quint16> ForwardServiceLogic::parsePort(const QString &text) {
    bool ok = false;
    // Surrounding whitespace is trimmed first, so " 8080 " gives 8080. "0" and "65536" fall
    // outside the range and give none.
    const uint port = text.trimmed().toUInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

Result<void> ForwardServiceLogic::addForward(const ForwardModelPtr &rule) {
    // The checks run in this order, so a missing id is reported before a port or address problem.
    if (!rule || rule->uuid.isEmpty())
        return fail(QStringLiteral("A forward rule needs an id."));
    if (!parsePort(rule->localPort) || !parsePort(rule->remotePort))
        return fail(QStringLiteral("端口必须是 1 到 65535 之间的数字"));
    if (rule->localIP.trimmed().isEmpty() || rule->remoteHost.trimmed().isEmpty())
        return fail(QStringLiteral("请补充完整内容"));
    if (auto put = m_box.put(rule->uuid, rule); !put)
        return put;
    reload();
    return {};
}

Result<void> ForwardServiceLogic::deleteForward(const QString &uuid) {
    if (auto removed = m_box.remove(uuid); !removed)
        return removed;
    reload();
    return {};
}

QList<ForwardModelPtr> ForwardServiceLogic::getForwardsByHostUUID(const QString &hostId) const {
    QList<ForwardModelPtr> out;
    // Null entries in the list are skipped.
    for (const ForwardModelPtr &rule : m_state->forwards.value())
        if (rule && rule->hostUUID == hostId)
            out << rule;
    return out;
}

} // namespace vantle
