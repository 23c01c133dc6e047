#pragma once

#include "AsyncWait.h"
#include "SshClient.h"
#include "SshdFixture.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace vantle::test {

// Waits for a task and gives its value; a task that does not finish fails the test.
template<typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    Pending<T> pending(std::move(task));
    if (!pending.wait(limit))
        throw std::runtime_error("the task did not finish in time");
    return std::move(pending.value());
}

// Connects clients to a private server started for the test.
class SshTest : public ::testing::Test {
protected:
    void startServer(SshdFixture::Options options = {}) {
        m_server = std::make_unique<SshdFixture>(std::move(options));
        QString error;
        ASSERT_TRUE(m_server->start(&error)) << error.toStdString();
    }

    // Password login, accepting the unknown host key once and counting the questions.
    ssh::SshClientConfig
    passwordConfig(const QString &password = QLatin1String(SshdFixture::kPassword)) {
        ssh::SshClientConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = m_server->port();
        config.username = QLatin1String(SshdFixture::kUser);
        config.passwordProvider = [password]() -> std::optional<QString> { return password; };
        config.hostKeyVerifier = acceptingVerifier(ssh::HostKeyDecision::AcceptOnce);
        return config;
    }

    ssh::HostKeyVerifier acceptingVerifier(ssh::HostKeyDecision decision) {
        auto asked = m_asked;
        return [asked, decision](ssh::UnknownHostKey key) -> QCoro::Task<ssh::HostKeyDecision> {
            asked->append(key);
            co_return decision;
        };
    }

    // A client that has connected and logged in.
    std::unique_ptr<ssh::SshClient> loggedIn(ssh::SshClientConfig config) {
        auto client = std::make_unique<ssh::SshClient>(std::move(config));
        const Result<void> connected = awaitTask(client->connectToHost());
        EXPECT_TRUE(connected.ok()) << connected.error().toStdString();
        const Result<void> authenticated = awaitTask(client->authenticate());
        EXPECT_TRUE(authenticated.ok()) << authenticated.error().toStdString();
        if (!connected.ok() || !authenticated.ok())
            return nullptr;
        return client;
    }

    std::unique_ptr<SshdFixture> m_server;
    std::shared_ptr<QList<ssh::UnknownHostKey>> m_asked =
        std::make_shared<QList<ssh::UnknownHostKey>>();
};

} // namespace vantle::test
