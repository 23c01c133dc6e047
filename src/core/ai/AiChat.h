#pragma once

// The assistant's conversation: the list of messages a page shows, and one streamed request
// per question. sendMessage appends the question and an empty reply, posts the question to the
// cloud service's "/ai" (not through HttpService: no token goes with it) and appends the text
// of each event of the answer to that question's own reply, so answers streaming at the same
// time never mix.
//
// A request that fails before any of its answer arrived is tried again 5 s later, at most three
// times; a request that fails later keeps what arrived and is not repeated, since the service
// would answer from the beginning again. A failure is put beside the reply as plain text. A
// request with no byte moving for the quiet limit fails like a broken connection.

#include "ai/AiMessage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace vantle {

class AiChat : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetryDelay{5000};
    static constexpr int kMaxRetries = 3;
    static constexpr std::chrono::milliseconds kQuietLimit{90000};
    // A reply longer than this is cut off and marked as failed.
    static constexpr qsizetype kMaxReplyChars = 2 * 1024 * 1024;

    explicit AiChat(QObject *parent = nullptr);
    ~AiChat() override;

    // In display order; the first is the welcome message.
    const QList<AiMessage> &messages() const { return m_messages; }

    // Appends the question and an empty reply and asks the service; the text is sent as given.
    void sendMessage(const QString &question);

    std::chrono::milliseconds retryDelay() const { return m_retryDelay; }
    void setRetryDelay(std::chrono::milliseconds delay) { m_retryDelay = delay; }
    std::chrono::milliseconds quietLimit() const { return m_quietLimit; }
    void setQuietLimit(std::chrono::milliseconds limit) { m_quietLimit = limit; }

    static QString welcomeText();

Q_SIGNALS:
    void messageAdded(int index);
    // The text or the notice of a message changed.
    void messageChanged(int index);
    // An event of the answer arrived for the reply at index.
    void eventArrived(int index);

private:
    struct Exchange;
    void attempt(Exchange *exchange);
    void takeBytes(Exchange *exchange);
    void finishAttempt(Exchange *exchange);
    void endExchange(Exchange *exchange, const QString &failure);
    void setNotice(int index, const QString &notice, AiMessage::State state);

    QList<AiMessage> m_messages;
    std::vector<std::unique_ptr<Exchange>> m_exchanges;
    QNetworkAccessManager *m_network;
    std::chrono::milliseconds m_retryDelay = kRetryDelay;
    std::chrono::milliseconds m_quietLimit = kQuietLimit;
};

} // namespace vantle
