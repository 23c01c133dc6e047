#include "ServerProcess.h"
#include "SmtpSink.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantle::test;

class ServerMail : public StoreTest {};
VANTLE_ON_BOTH_STORES(ServerMail);

namespace {

bool succeeded(const QJsonObject &answer) {
    return answer.value(QStringLiteral("success")).toBool();
}

QString message(const QJsonObject &answer) {
    return answer.value(QStringLiteral("message")).toString();
}

QJsonObject askForCode(ServerProcess &server, const char *email) {
    return envelope(server.client()->Get("/user/email-code", httplib::Params{{"email", email}},
                                         httplib::Headers{}));
}

QJsonObject registerWith(ServerProcess &server, const char *name, const char *email,
                         const QString &code) {
    return envelope(server.client()->Post(
        "/user/register/pro",
        json({{"name", name}, {"pwd", "password-1"}, {"email", email}, {"emailCode", code}}),
        "application/json"));
}

QString codeIn(const QByteArray &mail) {
    static const QRegularExpression code(QStringLiteral("code is (\\d{6})"));
    return code.match(QString::fromUtf8(mail)).captured(1);
}

QStringList relayArguments(int port) {
    return {QStringLiteral("--smtp-url"), QStringLiteral("smtp://127.0.0.1:%1").arg(port),
            QStringLiteral("--smtp-from"), QStringLiteral("noreply@vantle.example")};
}

} // namespace

TEST_P(ServerMail, CodesArriveByMailThroughTheRelayAndAreAccepted) {
    SmtpSink sink;
    ASSERT_TRUE(sink.started());
    QTemporaryDir secrets;
    const QString credentials = secrets.filePath(QStringLiteral("smtp"));
    QFile file(credentials);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("relay-user\nrelay-secret-7\n");
    file.close();
    ServerProcess server(
        GetParam(),
        relayArguments(sink.port()) << QStringLiteral("--smtp-credentials") << credentials, false);
    ASSERT_TRUE(server.started()) << server.output().toStdString();

    const auto sent = askForCode(server, "Mail.User@example.org");
    ASSERT_TRUE(succeeded(sent)) << message(sent).toStdString();
    const QByteArrayList mails = sink.mails(1);
    ASSERT_EQ(mails.size(), 1);
    const QByteArray mail = QByteArray(mails.first()).replace("\r\n", "\n");
    EXPECT_TRUE(mail.contains("X-Sink-From: noreply@vantle.example\n")) << mail.constData();
    EXPECT_TRUE(mail.contains("X-Sink-To: Mail.User@example.org\n"));
    EXPECT_TRUE(mail.contains("X-Sink-Auth: relay-user:relay-secret-7\n"));
    EXPECT_TRUE(mail.contains("\nTo: Mail.User@example.org\n"));
    EXPECT_TRUE(mail.contains("\nSubject: Your VantlePro code\n"));
    const QString code = codeIn(mail);
    ASSERT_EQ(code.size(), 6) << mail.constData();

    const auto registered = registerWith(server, "mailuser", "Mail.User@example.org", code);
    ASSERT_TRUE(succeeded(registered)) << message(registered).toStdString();
    EXPECT_TRUE(succeeded(login(server, QStringLiteral("mailuser"), QStringLiteral("password-1"))));
    // Neither the code nor the relay's password is in the service's log.
    EXPECT_FALSE(server.output().contains(code));
    EXPECT_FALSE(server.output().contains(QStringLiteral("relay-secret-7")));
    EXPECT_FALSE(server.output().contains(QStringLiteral("e-mail code for")));
}

TEST_P(ServerMail, ARelayThatIsDownGivesAClearAnswerAndKeepsNoCode) {
    int port = 0;
    {
        SmtpSink probe;
        ASSERT_TRUE(probe.started());
        port = probe.port();
    } // stopped: nothing listens on the port now
    ServerProcess server(GetParam(), relayArguments(port), false);
    ASSERT_TRUE(server.started()) << server.output().toStdString();

    const auto refused = askForCode(server, "down@example.org");
    EXPECT_FALSE(succeeded(refused));
    EXPECT_EQ(refused.value(QStringLiteral("code")).toString(), QStringLiteral("503"));
    EXPECT_TRUE(message(refused).contains(QStringLiteral("发送失败")))
        << message(refused).toStdString();
    // No code was kept: none is accepted, and a new request is not told to wait.
    const auto guessed = registerWith(server, "down", "down@example.org", QStringLiteral("123456"));
    EXPECT_FALSE(succeeded(guessed));
    EXPECT_TRUE(message(guessed).contains(QStringLiteral("没有有效的邮箱验证码")))
        << message(guessed).toStdString();

    SmtpSink relay(port);
    ASSERT_TRUE(relay.started()) << "port " << port;
    const auto sent = askForCode(server, "down@example.org");
    ASSERT_TRUE(succeeded(sent)) << message(sent).toStdString();
    const QByteArrayList mails = relay.mails(1);
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(succeeded(registerWith(server, "down", "down@example.org", codeIn(mails.first()))));
}

TEST(ServerMailOptions, UnsafeOrIncompleteMailClockAndTlsSettingsAreRefused) {
    QTemporaryDir folder;
    const QString clockFile = folder.filePath(QStringLiteral("clock"));
    const struct {
        QStringList arguments;
        const char *says;
    } cases[] = {
        {{"--smtp-url", "http://127.0.0.1:25", "--smtp-from", "a@example.org"}, "smtp://"},
        {{"--smtp-url", "smtp://user:secret@127.0.0.1:25", "--smtp-from", "a@example.org"},
         "environment"},
        {{"--smtp-url", "smtp://127.0.0.1:25"}, "go together"},
        {{"--smtp-url", "smtp://127.0.0.1:25", "--smtp-from", "nobody"}, "e-mail address"},
        {{"--smtp-password", "secret"}, "unknown option"},
        {{"--dev-clock", clockFile}, "needs --dev-codes"},
        {{"--tls-cert", clockFile}, "go together"},
        {{"--tls-cert", clockFile, "--tls-key", clockFile}, "cannot load the TLS certificate"},
    };
    for (const auto &c : cases) {
        ServerProcess server(Store::Sqlite, c.arguments, false);
        EXPECT_FALSE(server.started()) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(server.output().contains(QLatin1String(c.says)))
            << c.arguments.join(' ').toStdString() << " -> " << server.output().toStdString();
        EXPECT_FALSE(server.output().contains(QStringLiteral("secret")))
            << server.output().toStdString();
    }
}
