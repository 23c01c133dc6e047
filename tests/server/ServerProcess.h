#pragma once

// A real vantle-server on 127.0.0.1 with a port the system picks, a fresh data folder and
// e-mail codes in its log; it is killed when the object goes, also when a test fails.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <httplib.h>
#include <memory>
#include <optional>

namespace vantle::test {

class ServerProcess final {
public:
    explicit ServerProcess(const QStringList &extraArguments = {}, bool devCodes = true);
    ~ServerProcess();

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }
    QString output() const { return QString::fromUtf8(m_output); }
    std::unique_ptr<httplib::Client> client() const;

    // The newest e-mail code the server logged for the address since the last one read.
    std::optional<QString> codeFor(const QString &email);
    // Runs "vantle-server admin --data DIR ..." on this server's data folder.
    int admin(const QStringList &arguments, const QByteArray &input = {},
              QString *output = nullptr) const;

private:
    void readFor(int milliseconds);

    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_output;
    qsizetype m_codeOffset = 0;
    int m_port = 0;
};

// The decoded envelope of an answer; an empty object when there was no JSON answer.
QJsonObject envelope(const httplib::Result &result);

// Helpers for the account cycle; each expects success.
bool requestCode(ServerProcess &server, const QString &email, QString *code);
QJsonObject registerAccount(ServerProcess &server, const QString &name, const QString &email,
                            const QString &pwd);
QJsonObject login(ServerProcess &server, const QString &name, const QString &pwd);
// Registers and signs in; returns the token.
QString signedInAccount(ServerProcess &server, const QString &name);

httplib::Headers tokenHeader(const QString &token);
std::string json(const QJsonObject &object);

} // namespace vantle::test
