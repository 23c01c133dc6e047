/*
 * Backs the host editor. load copies a stored host into the reactive fields of AddState, and save
 * reads them back, validates them, builds a fresh HostModel and hands it to the host service as an
 * add or an update. Both methods treat a non-empty editHostId as editing an existing host.
 * Validation failures other than the port become toasts, and the SaveOutcome tells the caller
 * which case happened and which id was used.
 */
#include "AddLogic.h"

#include "HostsLogic.h"
#include "logic/AutoSync.h"
#include "logic/GroupServiceLogic.h"
#include "logic/HostServiceLogic.h"
#include "util/Notifier.h"

#include <QLoggingCategory>
#include <QUuid>

Q_DECLARE_LOGGING_CATEGORY(lcHosts)

namespace vantle {

namespace {
HostServiceLogic &hostService() {
    return Registry::instance().putNew<HostServiceLogic>();
}

bool isDecimal(const QString &text) {
    // Only ASCII digits 0 to 9 count, so "+22", " 22" or "-1" are refused; empty text is refused
    // here too.
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}
} // namespace

const QString AddLogic::kBadPortMessage = QStringLiteral("端口必须是 1 到 65535 之间的数字");

AddLogic::AddLogic(QObject *parent)
    : QObject(parent)
    , m_state(new AddState) {
    // Parenting the state to this controller ties its lifetime to the controller.
    m_state->setParent(this);
}

std::optional<qint64> AddLogic::parsePort(const QString &text) {
    // An empty field means the usual SSH port.
    if (text.isEmpty())
        return 22;
    // At most five digits, so that a long run of digits cannot overflow the conversion.
    if (!isDecimal(text) || text.size() > 5)
        return std::nullopt;
    // Examples: "00022" passes as 22, "0" and "65536" fail the range check, and "123456" fails the
    // length check.
    const qint64 port = text.toLongLong();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

void AddLogic::load() {
    const QString id = m_state->editHostId.value();
    if (id.isEmpty())
        return;
    const HostModelPtr host = hostService().getHostById(id);
    if (!host)
        return;
    AddState &s = *m_state;
    s.ipController.set(host->ipAddress);
    s.portController.set(QString::number(host->port));
    s.usernameController.set(host->username);
    s.nameController.set(host->name);
    // A host with no order shows 0 in the field.
    s.orderController.set(QString::number(host->order.value_or(0)));
    s.passwordController.set(host->password.value_or(QString()));
    s.certificateId.set(host->certificateId.value_or(QString()));
    s.connectionType.set(int(host->connectionType));
    s.remarkController.set(host->remark.value_or(QString()));
    // A host whose group no longer exists is shown under "default" instead of an unknown id.
    const bool groupExists =
        Registry::instance().putNew<GroupServiceLogic>().getGroupById(host->groupId) != nullptr;
    s.groupId.set(groupExists ? host->groupId : QStringLiteral("default"));
    s.encoding.set(host->encoding);
    // Without a stored time, the lastConnection already in the state is left in place.
    if (host->lastConnection)
        s.lastConnection = host->lastConnection;
}

AddLogic::SaveOutcome AddLogic::save(bool connect) {
    const AddState &s = *m_state;
    const QString address = s.ipController.value().trimmed();
    const QString portText = s.portController.value().trimmed();
    const QString username = s.usernameController.value().trimmed();
    const QString name = s.nameController.value().trimmed();
    const QString password = s.passwordController.value().trimmed();
    const QString certificateId = s.certificateId.value();
    const int connectionType = s.connectionType.value();
    bool orderOk = false;
    // orderOk is false for empty or non-numeric text; that later stores no order at all rather
    // than 0.
    const qint64 order = s.orderController.value().trimmed().toLongLong(&orderOk);

    // Checks run in this order and stop at the first failure: address, then a certificate when the
    // type is private key (1), then the port.
    if (address.isEmpty()) {
        showToastFlat(QStringLiteral("参数校验异常"), QStringLiteral("请输入IP地址"),
                      QStringLiteral("error"));
        return {SaveStatus::Invalid, {}, {}};
    }
    if (connectionType == 1 && certificateId.isEmpty()) {
        showToastFlat(QStringLiteral("参数校验异常"), QStringLiteral("请选择您的证书"),
                      QStringLiteral("error"));
        return {SaveStatus::Invalid, {}, {}};
    }
    const std::optional<qint64> port = parsePort(portText);
    if (!port)
        return {SaveStatus::BadPort, {}, kBadPortMessage};

    const bool editing = !s.editHostId.value().isEmpty();
    auto host = std::make_shared<HostModel>();
    // An edit keeps the existing id so the service updates that record; a new host gets a UUID
    // without braces.
    host->id = editing ? s.editHostId.value() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    host->ipAddress = address;
    host->port = *port;
    // An empty name falls back to the address, and an empty username to root.
    host->name = name.isEmpty() ? address : name;
    host->username = username.isEmpty() ? QStringLiteral("root") : username;
    host->password = password;
    host->connectionType = connectionType;
    host->certificateId = certificateId;
    host->groupId = s.groupId.value();
    host->encoding = s.encoding.value();
    host->remark = s.remarkController.value();
    host->order = orderOk ? std::optional<qint64>(order) : std::nullopt;
    host->lastConnection = s.lastConnection;

    const Result<void> stored =
        editing ? hostService().updateHost(host) : hostService().addHost(host);
    if (!stored) {
        qCWarning(lcHosts) << "Saving a host failed:" << stored.error();
        showToastFlat(QStringLiteral("保存失败"), stored.error(), QStringLiteral("error"));
        // The host's id is returned even though storing failed.
        return {SaveStatus::StoreFailed, host->id, stored.error()};
    }
    // Adding starts the sync itself; an update leaves it to the editor.
    if (editing)
        autoSyncCloud();
    // The terminal is opened only after the store succeeded, with the id just saved.
    if (connect)
        Registry::instance().putNew<HostsLogic>().newConnectTerm(host->id);
    return {SaveStatus::Saved, host->id, {}};
}

} // namespace vantle
