/*
 * Checks that the server, started with a certificate and key that openssl makes on the spot,
 * answers HTTPS to a client that trusts that certificate and to nothing else. makeCertificate
 * writes key.pem and cert.pem into a temporary folder, and the test hands both paths to
 * ServerProcess. It then tries three clients in turn: one that trusts cert.pem, one pointed at a
 * CA file that does not exist, and the server's own plain HTTP client.
 */
#include "ServerProcess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vantle::test;

namespace {

// A self-signed certificate for 127.0.0.1, made by openssl in `folder`.
bool makeCertificate(const QTemporaryDir &folder) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   folder.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   folder.filePath(QStringLiteral("cert.pem")), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // Returns true only when openssl ends by itself within a minute with exit code 0. A timeout, a
    // crash or a missing program gives false, which stops the test at its ASSERT.
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

} // namespace

TEST(ServerTls, ServesHttpsWithItsCertificateAndNothingElse) {
    QTemporaryDir folder;
    ASSERT_TRUE(makeCertificate(folder));
    const QString cert = folder.filePath(QStringLiteral("cert.pem"));
    ServerProcess server(Store::Sqlite,
                         {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"),
                          folder.filePath(QStringLiteral("key.pem"))});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    EXPECT_TRUE(server.output().contains(QStringLiteral("HTTPS with the certificate")));

    httplib::SSLClient trusting("127.0.0.1", server.port());
    // A self-signed certificate is its own issuer, so trusting cert.pem as the CA file is enough
    // for verification to pass.
    trusting.set_ca_cert_path(cert.toStdString());
    trusting.enable_server_certificate_verification(true);
    trusting.set_connection_timeout(5, 0);
    trusting.set_read_timeout(30, 0);
    const auto answer = trusting.Get("/download/1");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(envelope(answer).value(QStringLiteral("success")).toBool());

    // A client that does not trust the certificate stops at the handshake.
    httplib::SSLClient doubting("127.0.0.1", server.port());
    // This CA file does not exist, so the client has nothing that vouches for the server's
    // certificate, and the test expects the request to fail.
    doubting.set_ca_cert_path(folder.filePath(QStringLiteral("missing.pem")).toStdString());
    doubting.enable_server_certificate_verification(true);
    doubting.set_connection_timeout(5, 0);
    const auto refused = doubting.Get("/download/1");
    EXPECT_FALSE(refused);
    // Plain HTTP gets no answer.
    const auto plain = server.client()->Get("/download/1");
    // Passes when the request fails outright and also when some answer other than 200 comes back.
    // Only a successful plain reply would mean HTTP is still served.
    EXPECT_FALSE(plain && plain->status == 200);
}
