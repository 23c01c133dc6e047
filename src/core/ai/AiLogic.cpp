#include "AiLogic.h"

namespace vantle {

AiLogic::AiLogic()
    : m_state(&Registry::instance().putNew<AiState>()) {
    // The notifier calls this directly on every set, so the value read here is the one just
    // set, before anyone can put "" back.
    m_state->question.subscribe(this, [this] {
        const QString question = m_state->question.value();
        if (!question.isEmpty())
            Q_EMIT questionAsked(question);
    });
}

void AiLogic::ask(const QString &text) {
    m_state->question.set(text.isEmpty() ? QStringLiteral("你好") : text);
    m_state->question.set(QString());
}

} // namespace vantle
