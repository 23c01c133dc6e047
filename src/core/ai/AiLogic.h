#pragma once

// The assistant's hand-over point. AiState holds the pending question: whoever wants the
// assistant to answer a text sets it there and right after that back to "" (ask()). Listeners
// must take the text from the change itself, since the state is "" again by the time a queued
// or later reader looks: AiLogic announces each non-empty question with questionAsked, which
// carries the text. The assistant page sends it; the side menu opens the assistant panel.

#include "registry/Reactive.h"
#include "registry/Registry.h"

#include <QString>

namespace vantle {

class AiState : public QObject {
    Q_OBJECT
public:
    // The pending question, initially "".
    Reactive<QString> question;
};

class AiLogic : public Controller {
    Q_OBJECT
public:
    AiLogic();
    AiState &state() const { return *m_state; }

    // Hands a text over to the assistant ("你好" when it is empty): the question is set to it
    // and right after that back to "".
    void ask(const QString &text);

Q_SIGNALS:
    // A non-empty question was set, with its text.
    void questionAsked(const QString &question);

private:
    AiState *m_state;
};

} // namespace vantle
