#include "StoreKey.h"

#include "SecretCipher.h"

#include <QFile>
#include <QLoggingCategory>
#include <fcntl.h>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcCrypto)

namespace vantle {

namespace {

struct KeychainAnswer {
    bool answered = false; // false: timed out
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QByteArray data;
};

QCoro::Task<KeychainAnswer> runJob(QKeychain::Job *job, int timeoutMs) {
    KeychainAnswer answer;
    job->setAutoDelete(false);
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished)
        co_await qCoro(job, &QKeychain::Job::finished, std::chrono::milliseconds(timeoutMs));
    if (finished) {
        answer.answered = true;
        answer.error = job->error();
        answer.errorText = job->errorString();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(job))
            answer.data = read->binaryData();
        job->disconnect();
        job->deleteLater();
    } else {
        // Leave the job running; it deletes itself whenever it ends.
        job->disconnect();
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    }
    co_return answer;
}

Result<QByteArray> fallBackToFile(const QString &path, const QString &why) {
    QByteArray key = SecretCipher::randomKey();
    if (auto written = StoreKey::writeKeyFile(path, key); !written)
        return fail(written.error());
    qCWarning(lcCrypto).noquote() << "No secret service answered (" + why +
                                         "); the store key is kept in " + path +
                                         ", readable only by you.";
    return key;
}

} // namespace

Result<QByteArray> StoreKey::readKeyFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot read the store key file %1.").arg(path));
    QByteArray key = QByteArray::fromBase64(file.readAll().trimmed());
    if (key.size() != SecretCipher::kKeySize)
        return fail(QStringLiteral("The store key file %1 is damaged.").arg(path));
    return key;
}

Result<void> StoreKey::writeKeyFile(const QString &path, const QByteArray &key) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("Cannot create the store key file %1.").arg(path));
    const QByteArray text = key.toBase64() + '\n';
    const bool ok =
        ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(name.constData());
        return fail(QStringLiteral("Cannot write the store key file %1.").arg(path));
    }
    return {};
}

QCoro::Task<Result<QByteArray>> StoreKey::obtain(QString dataFolder, int keychainTimeoutMs) {
    const QString keyFile = dataFolder + QLatin1Char('/') + QLatin1String(kKeyFileName);
    if (QFile::exists(keyFile))
        co_return readKeyFile(keyFile);

    const QString service = QLatin1String(kServiceName);
    auto *read = new QKeychain::ReadPasswordJob(service);
    read->setKey(QLatin1String(kEntryName));
    KeychainAnswer answer = co_await runJob(read, keychainTimeoutMs);
    if (!answer.answered)
        co_return fallBackToFile(keyFile, QStringLiteral("no answer in time"));
    if (answer.error == QKeychain::NoError) {
        if (answer.data.size() == SecretCipher::kKeySize)
            co_return answer.data;
        co_return fail(QStringLiteral("The store key in the secret service is damaged."));
    }
    if (answer.error != QKeychain::EntryNotFound)
        co_return fallBackToFile(keyFile, answer.errorText);

    QByteArray key = SecretCipher::randomKey();
    auto *write = new QKeychain::WritePasswordJob(service);
    write->setKey(QLatin1String(kEntryName));
    write->setBinaryData(key);
    answer = co_await runJob(write, keychainTimeoutMs);
    if (!answer.answered || answer.error != QKeychain::NoError)
        co_return fallBackToFile(keyFile, answer.answered ? answer.errorText
                                                          : QStringLiteral("no answer in time"));
    co_return key;
}

} // namespace vantle
