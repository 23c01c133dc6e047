#pragma once

#include "registry/Reactive.h"

#include <QObject>

namespace vantle {

// The assistant's pending question: set to a text to have the assistant answer it, and right
// after that back to "".
class AiState : public QObject {
    Q_OBJECT
public:
    Reactive<QString> question;

    // Hands a text over to the assistant ("你好" when it is empty).
    void ask(const QString &text) {
        question.set(text.isEmpty() ? QStringLiteral("你好") : text);
        question.set(QString());
    }
};

} // namespace vantle
