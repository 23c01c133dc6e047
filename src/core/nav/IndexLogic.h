#pragma once

#include "registry/Reactive.h"
#include "registry/Registry.h"

#include <QString>

namespace vantle {

class IndexState : public QObject {
    Q_OBJECT
public:
    static constexpr int kMenuWidth = 250;

    Reactive<QString> route{QStringLiteral("/hosts")};
    // 0 means the side menu is collapsed.
    Reactive<int> menuWidth{kMenuWidth};
};

// Switches the page area between routes; the page area follows the route.
class IndexLogic : public Controller {
    Q_OBJECT
public:
    IndexLogic() : m_state(&Registry::instance().putNew<IndexState>()) {}
    IndexState &state() const { return *m_state; }

    void navigate(const QString &route) { m_state->route.set(route); }

private:
    IndexState *m_state;
};

} // namespace vantle
