#pragma once

// A real vantle-server on loopback (SQLite) with the program's HTTP service pointed at it and
// the toasts the program shows collected; signIn adds a signed-in account.

#include "ServerProcess.h"
#include "http/HttpService.h"

#include <QObject>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace vantle::test {

class CloudFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString serverUrl() const;
    // Registers `name` on the server, then signs in through the program's own login.
    void signIn(const QString &name, const QString &password = QStringLiteral("password-1"));
    // Whether a toast whose "title|message" starts with prefix was shown.
    bool toastSeen(const QString &prefix) const;

    QObject m_context;
    QStringList m_toasts;
    std::unique_ptr<HttpService> m_service;
    std::unique_ptr<ServerProcess> m_server;
};

} // namespace vantle::test
