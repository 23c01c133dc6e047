#pragma once

#include "registry/Reactive.h"
#include "registry/Registry.h"

#include <QString>

#include <optional>

namespace vantle {

class MenuState : public QObject {
    Q_OBJECT
public:
    Reactive<QString> selected{QStringLiteral("hosts")};
    Reactive<std::optional<QString>> hovered;
    // The terminal item is listed only while a terminal is open.
    Reactive<bool> terminalOpen{false};
};

// The side menu's selection and hover.
class MenuLogic : public Controller {
    Q_OBJECT
public:
    MenuLogic() : m_state(&Registry::instance().putNew<MenuState>()) {}
    MenuState &state() const { return *m_state; }

    void selectMenu(const QString &key) { m_state->selected.set(key); }
    void setHover(const std::optional<QString> &key) { m_state->hovered.set(key); }

private:
    MenuState *m_state;
};

// A change of page is always a pair: the menu item, then the route "/" + key.
void goToPage(const QString &key);

} // namespace vantle
