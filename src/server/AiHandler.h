#pragma once

// The assistant: POST /ai with a JSON "question" answers with an event stream that relays, as
// it arrives, the answer of an OpenAI-compatible chat-completions service. Every answer is an
// event stream, refusals and failures included, because the client takes anything else for a
// broken connection and asks again every few seconds.
//
// The client appends each event's data after dropping its first line feed, so a data line
// carries text and a line break travels as an event of two empty data lines.

#include "HttpMessage.h"
#include "ServerOptions.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

namespace vantle::server {

class AccountHandlers;

class AiHandler final {
public:
    AiHandler(const ServerOptions &options, const AccountHandlers &accounts)
        : m_options(options)
        , m_accounts(accounts)
        , m_relaying(std::make_shared<std::atomic<int>>(0)) {}

    void ask(const HttpRequest &req, HttpResponse &res) const;

    // The events that make the client append exactly `text`.
    static QByteArray events(const QString &text);

private:
    ServerOptions m_options;
    const AccountHandlers &m_accounts;
    // The answers being relayed now, each holding a request thread.
    std::shared_ptr<std::atomic<int>> m_relaying;
};

} // namespace vantle::server
