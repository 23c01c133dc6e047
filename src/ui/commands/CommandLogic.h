#pragma once

// The controller of the command panel and its dialogs: all of them share its view state.

#include "logic/CommandServiceLogic.h"
#include "registry/Registry.h"

namespace vantle {

class CommandLogic : public Controller {
    Q_OBJECT
public:
    CommandLogic() : m_state(&Registry::instance().putNew<CommandViewState>()) {}
    CommandViewState &state() const { return *m_state; }
    void changeAddSelectedTab(int index) { m_state->addSelectedTab.set(index); }

private:
    CommandViewState *m_state;
};

} // namespace vantle
