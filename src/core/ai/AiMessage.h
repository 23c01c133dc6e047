#pragma once

#include <QString>

namespace vantle {

// One entry of the assistant's conversation.
struct AiMessage {
    enum class State {
        Done,      // the welcome, a question, or a reply whose answer ended
        Streaming, // a reply still being asked for or arriving
        Retrying,  // a reply whose request failed before any answer and will be sent again
        Failed,    // a reply whose request failed for good; notice says why
    };

    QString role; // "user" or "ai"
    QString message;
    // Shown beside a reply as plain text: the retry or the failure; empty otherwise.
    QString notice{};
    State state = State::Done;
    // Requests sent for this reply so far.
    int attempts = 0;
};

} // namespace vantle
