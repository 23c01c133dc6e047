#include "StoreKey.h"

#include "SecretCipher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QUuid>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcCrypto)

namespace vantle {

namespace {

// Written beside the store once a key from the secret service is in use: a fixed text encrypted
// with that key. A secret service that later says it holds no key is then locked or was
// emptied, and a new key would hide every secret stored so far, so none is made.
constexpr const char *kKeyCheckFileName = ".store-key-check";
const QString kKeyCheckText = QStringLiteral("VantlePro store key");

constexpr int kBusCallTimeoutMs = 3000;

using Found = StoreKey::Found;

Found ready(QByteArray key, QList<QByteArray> older = {}) {
    Found found;
    found.status = Found::Status::Ready;
    found.key = std::move(key);
    found.olderKeys = std::move(older);
    return found;
}

Found notReady(Found::Status status, QString message) {
    Found found;
    found.status = status;
    found.message = std::move(message);
    return found;
}

struct KeychainAnswer {
    bool answered = false; // false: timed out
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QByteArray data;
};

// One request to the secret store. It stays alive until its answer has been used: a request that
// did not answer in time may still answer (an unlock prompt the user is typing into), and the
// store serves its requests one after another, so a new one would wait behind it anyway.
struct KeychainRequest {
    QPointer<QKeychain::Job> job;
    bool finished = false;
    KeychainAnswer answer;
};
using Request = std::shared_ptr<KeychainRequest>;

// The read that has not answered yet, taken up again by the next attempt.
Request &pendingRead() {
    static Request request;
    return request;
}

Request startJob(QKeychain::Job *job) {
    auto request = std::make_shared<KeychainRequest>();
    request->job = job;
    job->setAutoDelete(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [request, job] {
        request->finished = true;
        request->answer.answered = true;
        request->answer.error = job->error();
        request->answer.errorText = job->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            request->answer.data = read->binaryData();
    });
    job->start();
    return request;
}

// Waits at most timeoutMs for the request's answer. An answered request's job is let go.
QCoro::Task<KeychainAnswer> answerOf(Request request, int timeoutMs) {
    if (!request->finished && request->job)
        co_await qCoro(request->job.data(), &QKeychain::Job::finished,
                       std::chrono::milliseconds(timeoutMs));
    if (!request->finished)
        co_return KeychainAnswer{};
    if (request->job)
        request->job->deleteLater();
    co_return request->answer;
}

QString lateMessage(int timeoutMs) {
    return QStringLiteral("The desktop's secret service did not answer within %1 s. It may be "
                          "waiting for you to unlock the keyring.")
        .arg(timeoutMs / 1000.0);
}

QString refusedMessage(const QString &why) {
    return QStringLiteral("The desktop's secret service did not give the store key: %1").arg(why);
}

bool fsyncFolder(const QString &folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes text to path through a temporary file that is flushed and then linked in place, so the
// path holds either nothing or the whole text, and an existing file is never replaced.
Result<void> writeFileOnce(const QString &path, const QByteArray &text) {
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray name = QFile::encodeName(path);
    const QByteArray temporary = QFile::encodeName(
        path + QStringLiteral(".%1.tmp").arg(QUuid::createUuid().toString(QUuid::Id128)));
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(QStringLiteral("Cannot create %1.").arg(path));
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool ok = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(temporary.constData());
        return fail(QStringLiteral("Cannot write %1.").arg(path));
    }
    const int linked = ::link(temporary.constData(), name.constData());
    const int linkError = errno;
    ::unlink(temporary.constData());
    if (linked != 0) {
        return fail(linkError == EEXIST ? QStringLiteral("%1 exists already.").arg(path)
                                        : QStringLiteral("Cannot create %1.").arg(path));
    }
    if (!fsyncFolder(folder))
        return fail(QStringLiteral("Cannot flush the folder of %1 to disk.").arg(path));
    return {};
}

QDBusConnection sessionBus(const QString &connectionName) {
    // The address is read now (the bus library caches the one it saw first).
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QString socket = QFile::decodeName(runtime) + QStringLiteral("/bus");
        if (!runtime.isEmpty() && QFileInfo(socket).exists())
            address = "unix:path=" + QFile::encodeName(socket);
    }
    if (address.isEmpty()) // the bus library's own fallbacks (autolaunch)
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    return QDBusConnection::connectToBus(QString::fromLocal8Bit(address), connectionName);
}

bool nameIsProvided(QDBusConnection &bus, const QString &name) {
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << name;
    QDBusReply<bool> owned = bus.call(hasOwner, QDBus::Block, kBusCallTimeoutMs);
    if (owned.isValid() && owned.value())
        return true;
    QDBusMessage activatable = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    QDBusReply<QStringList> names = bus.call(activatable, QDBus::Block, kBusCallTimeoutMs);
    return names.isValid() && names.value().contains(name);
}

} // namespace

bool StoreKey::secretServiceExists() {
    const QString connectionName =
        QStringLiteral("vantle-secret-probe-") + QUuid::createUuid().toString(QUuid::Id128);
    bool exists = false;
    {
        QDBusConnection bus = sessionBus(connectionName);
        if (bus.isConnected()) {
            for (const char *name : {"org.freedesktop.secrets", "org.kde.kwalletd6",
                                     "org.kde.kwalletd5", "org.kde.kwalletd"}) {
                if (nameIsProvided(bus, QLatin1String(name))) {
                    exists = true;
                    break;
                }
            }
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return exists;
}

Result<QByteArray> StoreKey::readKeyFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the store key file %1.").arg(path));
    QByteArray key = QByteArray::fromBase64(file.read(1024).trimmed());
    if (key.size() != SecretCipher::kKeySize)
        return fail(QStringLiteral("The store key file %1 is damaged.").arg(path));
    return key;
}

Result<void> StoreKey::writeKeyFile(const QString &path, const QByteArray &key) {
    if (auto written = writeFileOnce(path, key.toBase64() + '\n'); !written)
        return fail(QStringLiteral("Cannot write the store key file: %1").arg(written.error()));
    return {};
}

QCoro::Task<StoreKey::Found> StoreKey::obtain(QString dataFolder, int keychainTimeoutMs) {
    const QString keyFile = dataFolder + QLatin1Char('/') + QLatin1String(kKeyFileName);
    const QString checkFile = dataFolder + QLatin1Char('/') + QLatin1String(kKeyCheckFileName);
    std::optional<QByteArray> fileKey;
    if (QFile::exists(keyFile)) {
        Result<QByteArray> read = readKeyFile(keyFile);
        if (!read)
            co_return notReady(Found::Status::Failed, read.error());
        fileKey = *read;
    }

    if (!secretServiceExists()) {
        if (fileKey)
            co_return ready(*fileKey);
        QByteArray key = SecretCipher::randomKey();
        if (auto written = writeKeyFile(keyFile, key); !written)
            co_return notReady(Found::Status::Failed, written.error());
        qCWarning(lcCrypto).noquote() << "No secret service exists on this desktop; the store "
                                         "key is kept in " + keyFile + ", readable only by you.";
        co_return ready(key);
    }

    // The key in use is marked beside the store, so that a later start can tell which key
    // opens the stored secrets.
    auto markInUse = [&checkFile](const QByteArray &key) {
        if (QFile::exists(checkFile))
            return;
        const QString check = SecretCipher(key).encrypt(kKeyCheckText);
        if (auto written = writeFileOnce(checkFile, check.toLatin1() + '\n'); !written)
            qCWarning(lcCrypto).noquote() << written.error();
    };
    auto opensCheck = [&checkFile](const QByteArray &key) {
        QFile file(checkFile);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QString check = QString::fromLatin1(file.read(1024).trimmed());
        return SecretCipher::decryptWith(key, check) == kKeyCheckText;
    };

    const QString service = QLatin1String(kServiceName);
    Request read = std::exchange(pendingRead(), nullptr);
    if (!read || (!read->finished && !read->job)) {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(QLatin1String(kEntryName));
        read = startJob(job);
    }
    KeychainAnswer answer = co_await answerOf(read, keychainTimeoutMs);
    if (!answer.answered) {
        pendingRead() = read;
        co_return notReady(Found::Status::Unavailable, lateMessage(keychainTimeoutMs));
    }
    if (answer.error == QKeychain::NoError) {
        if (answer.data.size() != SecretCipher::kKeySize)
            co_return notReady(Found::Status::Failed,
                               QStringLiteral("The store key in the secret service is damaged."));
        if (!fileKey) {
            markInUse(answer.data);
            co_return ready(answer.data);
        }
        // A key file from a start without the secret service, and the service's key: new values
        // go under the one that opens what is stored, and both are tried when reading.
        if (opensCheck(*fileKey) && !opensCheck(answer.data))
            co_return ready(*fileKey, {answer.data});
        markInUse(answer.data);
        co_return ready(answer.data, {*fileKey});
    }
    if (answer.error != QKeychain::EntryNotFound)
        co_return notReady(Found::Status::Unavailable, refusedMessage(answer.errorText));

    if (QFile::exists(checkFile) && !(fileKey && opensCheck(*fileKey)))
        co_return notReady(
            Found::Status::Unavailable,
            QStringLiteral("The secret service holds no store key, though one was kept there "
                           "before: the keyring may be locked, or another keyring is in use. "
                           "Unlock it and try again. (Removing %1 makes a new key; secrets "
                           "stored so far then stay unreadable.)")
                .arg(checkFile));
    if (fileKey)
        co_return ready(*fileKey);

    QByteArray key = SecretCipher::randomKey();
    auto *write = new QKeychain::WritePasswordJob(service);
    write->setKey(QLatin1String(kEntryName));
    write->setBinaryData(key);
    // A write that answers late may still store this key; the next attempt's read then finds it.
    answer = co_await answerOf(startJob(write), keychainTimeoutMs);
    if (!answer.answered)
        co_return notReady(Found::Status::Unavailable, lateMessage(keychainTimeoutMs));
    if (answer.error != QKeychain::NoError)
        co_return notReady(Found::Status::Unavailable, refusedMessage(answer.errorText));
    markInUse(key);
    co_return ready(key);
}

} // namespace vantle
