#pragma once

#include "logic/RecordBox.h"
#include "model/ForwardModel.h"
#include "registry/Reactive.h"
#include "registry/Registry.h"

#include <QList>
#include <QString>
#include <optional>

namespace vantle {

// The port-forward rules of every host, in the store's key order.
class ForwardState : public QObject {
    Q_OBJECT
public:
    Reactive<QList<ForwardModelPtr>> forwards;
};

// Port-forward rules of the box "forwards".
class ForwardServiceLogic : public Controller {
    Q_OBJECT
public:
    static constexpr const char *kBoxName = "forwards";

    ForwardServiceLogic();
    void onInit() override;
    ForwardState &state() const { return *m_state; }

    QList<ForwardModelPtr> allForwards() const { return m_box.all(); }
    // Stores the rule under its uuid. Ports must be whole numbers from 1 to 65535 and both
    // addresses given; anything else is refused and nothing is stored.
    Result<void> addForward(const ForwardModelPtr &rule);
    // Takes the rule out of the store; a running forward of it goes on until its session ends.
    Result<void> deleteForward(const QString &uuid);
    // The rules of one host, in list order.
    QList<ForwardModelPtr> getForwardsByHostUUID(const QString &hostId) const;

    // A port text as a number from 1 to 65535, or none.
    static std::optional<quint16> parsePort(const QString &text);

private:
    void reload();

    ForwardState *m_state;
    RecordBox<ForwardModel> m_box{QLatin1String(kBoxName)};
};

} // namespace vantle
