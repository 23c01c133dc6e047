// The HTTP side's limits against the real server: slow clients hold nothing of anyone else's,
// and a request beyond a limit is refused from its head, before its body is read, on a
// connection that then closes.

#include "ServerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// A plain TCP connection to the server, written and read byte for byte.
class RawConnection {
public:
    explicit RawConnection(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_fd >= 0; }
    // False once the server has closed its side (a write then fails).
    bool send(const std::string &bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }
    // What the server sends until it closes the connection or `limit` passes; closed() tells
    // which.
    std::string readAll(std::chrono::milliseconds limit) {
        std::string out;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const qint64 left = limit.count() - clock.elapsed();
            if (left <= 0)
                return out;
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, int(left)) <= 0)
                return out;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_closed = true;
                return out;
            }
            out.append(buffer, size_t(n));
        }
    }
    bool closed() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_closed = false;
};

int statusOf(const std::string &answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12)
        return 0;
    return std::stoi(answer.substr(9, 3));
}

int answersIn(const std::string &bytes) {
    int count = 0;
    for (size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos;
         at = bytes.find("HTTP/1.1 ", at + 1))
        ++count;
    return count;
}

class ServerLimits : public StoreTest {};

// With a single request thread, connections that send nothing, trickle their head or stall in
// their body leave everyone else's requests answered at once; the trickling head is cut off at
// its deadline.
TEST_P(ServerLimits, SlowConnectionsHoldUpNobodyElse) {
    ServerProcess server(GetParam(), {QStringLiteral("--threads"), QStringLiteral("1")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    RawConnection silent(server.port());
    RawConnection trickling(server.port());
    RawConnection stalledBody(server.port());
    ASSERT_TRUE(silent.connected() && trickling.connected() && stalledBody.connected());
    ASSERT_TRUE(trickling.send("GET /notice/new HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(stalledBody.send("POST /user/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n\r\nname=a"));

    auto client = server.client();
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        const auto answer = client->Get("/notice/new");
        ASSERT_TRUE(answer) << "round " << round;
        EXPECT_LT(clock.elapsed(), 1000) << "round " << round;
        ASSERT_TRUE(trickling.send("X-Slow: 1\r\n"));
    }
    // The head that never ends is refused (or dropped) at its deadline, not held for ever.
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    while (!ended && clock.elapsed() < 15000) {
        ended = !trickling.send("X-Slow: 1\r\n");
        trickling.readAll(500ms);
        ended = ended || trickling.closed();
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(clock.elapsed(), 10000);
}

// Each request beyond a limit is answered from its head with the refusal's status and an
// envelope, without its body being read, and its connection closes: what it sends after is
// never taken for another request.
TEST_P(ServerLimits, RequestsBeyondALimitAreRefusedFromTheirHead) {
    ServerProcess server(GetParam(), {QStringLiteral("--max-backup-mib"), QStringLiteral("1")});
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    std::string manyLines, longLines;
    for (int i = 0; i < 100; ++i)
        manyLines += "X-Line-" + std::to_string(i) + ": 1\r\n";
    for (int i = 0; i < 40; ++i)
        longLines += "X-Long-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
    std::string chunks;
    for (int i = 0; i < 40; ++i)
        chunks += "1000\r\n" + std::string(0x1000, 'q') + "\r\n"; // 160 KiB in all
    // A request hidden in the refused request's body.
    const std::string smuggled = "GET /notice/new HTTP/1.1\r\nHost: x\r\n\r\n";
    const struct {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        {"a question of 200 MiB",
         "POST /ai HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: 209715200\r\n\r\n" + smuggled,
         413},
        {"a chunked question beyond its limit",
         "POST /ai HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" + chunks + smuggled,
         413},
        {"a backup beyond the limit",
         "POST /synV2 HTTP/1.1\r\nHost: x\r\nitoken: t\r\nContent-Length: 5000000\r\n\r\n" + smuggled,
         413},
        {"a sign-in of a megabyte",
         "POST /user/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + smuggled, 413},
        {"a body where none is taken",
         "GET /notice/new HTTP/1.1\r\nHost: x\r\nContent-Length: " +
             std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         413},
        {"a compressed body",
         "POST /user/login HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         415},
        {"too many header lines", "GET /notice/new HTTP/1.1\r\nHost: x\r\n" + manyLines + "\r\n" + smuggled,
         431},
        {"a head too large", "GET /notice/new HTTP/1.1\r\nHost: x\r\n" + longLines + "\r\n" + smuggled,
         431},
        {"an unknown path",
         "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(smuggled.size()) +
             "\r\n\r\n" + smuggled,
         404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.connected());
        connection.send(c.request);
        const std::string answer = connection.readAll(10s);
        EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
        EXPECT_EQ(answersIn(answer), 1) << answer.substr(0, 400);
        EXPECT_TRUE(connection.closed());
        const size_t bodyAt = answer.find("\r\n\r\n");
        ASSERT_NE(bodyAt, std::string::npos);
        const QJsonObject refusal =
            QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(bodyAt + 4))).object();
        EXPECT_FALSE(refusal.value(QStringLiteral("success")).toBool());
        EXPECT_EQ(refusal.value(QStringLiteral("code")).toString(), QString::number(c.status));
    }
    // And the server serves on.
    EXPECT_TRUE(server.client()->Get("/notice/new"));
}

// A password never travels in an address: a sign-in whose fields are in the query is not taken.
TEST_P(ServerLimits, ASignInTakesItsFieldsFromTheBodyOnly) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    signedInAccount(server, QStringLiteral("quinn"));
    const auto inQuery = envelope(server.client()->Post("/user/login?name=quinn&pwd=password-1"));
    EXPECT_FALSE(inQuery.value(QStringLiteral("success")).toBool());
    const auto urlEncoded = envelope(server.client()->Post(
        "/user/login", "name=quinn&pwd=password-1", "application/x-www-form-urlencoded"));
    EXPECT_TRUE(urlEncoded.value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(login(server, QStringLiteral("quinn"), QStringLiteral("password-1"))
                    .value(QStringLiteral("success"))
                    .toBool());
}

// Under the everyday umask 022 the data folder is the service user's only, and so is every file
// in it: the store, its journal, whatever an older version left readable.
TEST_P(ServerLimits, TheDataFolderAndItsFilesAreTheServiceUsersOnly) {
    const mode_t previous = ::umask(022);
    auto restore = qScopeGuard([previous] { ::umask(previous); });
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    // An older version's file, and the folder opened up again, as the next start may find them.
    const QString old = server.dataDir() + QStringLiteral("/old.txt");
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(server.dataDir()).constData(), 0755), 0);
    ServerProcess again(server, {});
    ASSERT_TRUE(again.started()) << again.output().toStdString();
    ASSERT_TRUE(server.client()->Get("/notice/new"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(server.dataDir()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const QFileInfoList files = QDir(server.dataDir()).entryInfoList(QDir::Files | QDir::Hidden);
    if (GetParam() == Store::Sqlite) {
        EXPECT_GE(files.size(), 2); // the store and old.txt at least
    }
    for (const QFileInfo &entry : files) {
        ASSERT_EQ(::stat(QFile::encodeName(entry.absoluteFilePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u) << entry.fileName().toStdString();
    }
}

// Tokens and e-mail codes are hashed with the server's own key, kept in a file only the
// service's user reads; an instance with another key refuses to start on the store rather than
// refusing every sign-in, and one with the same key takes the sign-ins the first one made.
TEST_P(ServerLimits, TheServerKeyIsPrivateAndSharedByTheStoresInstances) {
    ServerProcess server(GetParam());
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    const QString token = signedInAccount(server, QStringLiteral("kim"));
    const QString keyPath = server.dataDir() + QStringLiteral("/server.key");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(keyPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile key(keyPath);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray::fromHex(key.readAll().trimmed()).size(), 32);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString otherKey = folder.filePath(QStringLiteral("other.key"));
    QFile other(otherKey);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(64, '7') + '\n');
    other.close();
    ASSERT_EQ(::chmod(QFile::encodeName(otherKey).constData(), 0600), 0);
    ServerProcess wrong(server, {QStringLiteral("--server-key"), otherKey});
    EXPECT_FALSE(wrong.started());
    EXPECT_TRUE(wrong.output().contains(QStringLiteral("server key"))) << wrong.output().toStdString();

    ServerProcess again(server, {});
    ASSERT_TRUE(again.started()) << again.output().toStdString();
    const auto user = envelope(again.client()->Get("/user", tokenHeader(token)));
    EXPECT_TRUE(user.value(QStringLiteral("success")).toBool());
}

VANTLE_ON_BOTH_STORES(ServerLimits);

} // namespace
