/*
 * Gives each test a throw-away home and the helpers that work in it. makeFreshHome replaces one
 * process-wide temporary folder, points HOME and the XDG variables into it, and clears variables
 * that would reach the machine's own folders or agent. tearDownProcessState resets the singletons
 * that outlive a test. The other helpers open the store there with a fixed key and build or read
 * raw bytes.
 */
#include "TestHome.h"

#include "http/HttpService.h"
#include "logic/AutoSync.h"
#include "registry/Registry.h"
#include "store/HiveHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>
#include <zlib.h>

namespace vantle::test {

namespace {
// A function-local static, so every helper here shares one folder; assigning a new pointer
// destroys the old QTemporaryDir, which by default removes the previous home with it.
std::unique_ptr<QTemporaryDir> &homeDir() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
} // namespace

QString currentHome() {
    // Empty until makeFreshHome has run once.
    return homeDir() ? homeDir()->path() : QString();
}

void makeFreshHome() {
    homeDir() =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantle-test-XXXXXX"));
    const QString home = homeDir()->path();
    auto set = [&](const char *name, const QString &sub) {
        // An empty sub means the home itself, e.g. ".config" gives "<home>/.config"; the folder is
        // made before the variable names it.
        const QString path = sub.isEmpty() ? home : home + QLatin1Char('/') + sub;
        QDir().mkpath(path);
        qputenv(name, QFile::encodeName(path));
    };
    set("HOME", QString());
    set("XDG_CONFIG_HOME", QStringLiteral(".config"));
    set("XDG_DATA_HOME", QStringLiteral(".local/share"));
    set("XDG_CACHE_HOME", QStringLiteral(".cache"));
    set("XDG_STATE_HOME", QStringLiteral(".local/state"));
    set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    // Owner-only (0700), as the XDG base directory rules ask of the runtime folder.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Cleared so that a value inherited from the machine cannot point outside the temporary home.
    qunsetenv("XDG_DOCUMENTS_DIR");
    qunsetenv("XDG_DOWNLOAD_DIR");
    // The user's own agent is never asked; a test that wants one starts its own.
    qunsetenv("SSH_AUTH_SOCK");
}

void tearDownProcessState() {
    // Each step drops state kept in this process across tests: the HTTP service object, the
    // registry, the store, AutoSync's upload setting, and every connection from AutoSync's
    // signals.
    delete httpService();
    Registry::instance().clear();
    HiveHelper::instance().reset();
    AutoSync::instance().setUpload({});
    QObject::disconnect(&AutoSync::instance(), nullptr, nullptr, nullptr);
}

QByteArray testStoreKey() {
    // 32 bytes of one repeated value, the same on every call, so a store written earlier in a test
    // opens again later.
    return QByteArray(32, '\x5a');
}

QString dataFolder() {
    return HiveHelper::documentsDataFolder();
}

void initTestStore() {
    // A failing fatal assertion leaves only this function, not the calling test, so callers that
    // must stop need their own check.
    auto ok = HiveHelper::instance().initAt(dataFolder(), testStoreKey());
    ASSERT_TRUE(ok.ok()) << ok.error().toStdString();
}

// Layout: a 4-byte little-endian total length, the payload, then a 4-byte CRC-32. For a 10-byte
// payload: 4 + 10 = 14 bytes, length field 14 + 4 = 18, CRC over those 14 bytes (length included),
// 18 bytes returned.
QByteArray frame(const QByteArray &keyAndValue) {
    QByteArray bytes(4, '\0');
    bytes += keyAndValue;
    qToLittleEndian<quint32>(quint32(bytes.size() + 4), bytes.data());
    const quint32 crc =
        quint32(::crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
    char tail[4];
    qToLittleEndian(crc, tail);
    return bytes + QByteArray(tail, 4);
}

QByteArray textKey(const char *key) {
    // One tag byte, one length byte, then the key, e.g. "ab" gives 01 02 'a' 'b'; the single
    // length byte holds up to 255.
    return QByteArray("\x01") + char(qstrlen(key)) + QByteArray(key);
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // A file that cannot be opened and an empty file both give an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    // Parent folders are made first; if the open fails, the assertion returns before anything is
    // written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace vantle::test
