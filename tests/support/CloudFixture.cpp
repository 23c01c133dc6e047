/*
 * Starts a SQLite-backed server process for each test, points the program's HTTP service and base
 * URL at it, and records every toast as "title|message" so toastSeen can match a prefix.
 */
#include "CloudFixture.h"

#include "AsyncWait.h"
#include "TestHome.h"
#include "http/ServerSettings.h"
#include "http/UserApi.h"
#include "logic/UserServiceLogic.h"
#include "registry/Registry.h"
#include "util/Notifier.h"

#include <algorithm>

namespace vantle::test {

void CloudFixture::SetUp() {
    initTestStore();
    m_service = std::make_unique<HttpService>();
    setHttpService(m_service.get());
    m_server = std::make_unique<ServerProcess>(Store::Sqlite);
    ASSERT_TRUE(m_server->started()) << m_server->output().toStdString();
    ASSERT_TRUE(ServerSettings::setBaseUrl(serverUrl()).ok());
    // m_context is the receiver, so the connection is dropped when the fixture is destroyed and
    // the lambda's captured this never outlives it.
    QObject::connect(&Notifier::instance(), &Notifier::toastRequested, &m_context,
                     [this](const QString &title, const QString &message) {
                         m_toasts << title + QLatin1Char('|') + message;
                     });
}

void CloudFixture::TearDown() {
    // The global service pointer is cleared before the service it points to is freed, so nothing
    // reaches a destroyed object.
    setHttpService(nullptr);
    m_service.reset();
}

QString CloudFixture::serverUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port());
}

void CloudFixture::signIn(const QString &name, const QString &password) {
    ASSERT_TRUE(registerAccount(*m_server, name, name + QStringLiteral("@example.org"), password)
                    .value(QStringLiteral("success"))
                    .toBool());
    // The login coroutine is followed through Pending, so a login that never answers fails the
    // assertion after the default limit instead of hanging.
    Pending<std::optional<Json>> answer(UserApi::login(name, password));
    ASSERT_TRUE(answer.wait());
    ASSERT_TRUE(answer.value() && (*answer.value())["success"] == Json(true));
    const Result<UserModelPtr> user = UserModel::fromJson((*answer.value())["data"]);
    ASSERT_TRUE(user.ok()) << user.error().toStdString();
    ASSERT_TRUE(Registry::instance().find<UserServiceLogic>().addUser(*user).ok());
}

bool CloudFixture::toastSeen(const QString &prefix) const {
    return std::any_of(m_toasts.begin(), m_toasts.end(),
                       [&](const QString &t) { return t.startsWith(prefix); });
}

} // namespace vantle::test
