/*
 * Creates missing local accounts for test servers by running useradd and chpasswd as root,
 * serialising parallel test programs through an flock on a per-account file in /tmp and checking
 * again for the account once the lock is held.
 */
#include "LocalAccount.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantle::test {

namespace {

bool exists(const QString &name) {
    return ::getpwnam(name.toLocal8Bit().constData()) != nullptr;
}

bool run(const QString &program, const QStringList &arguments, const QByteArray &input,
         QString *error) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(program, arguments);
    // Each child gets bounded waits: 10 s to start and 60 s to finish, after which it is killed
    // and reaped for up to 5 s.
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("cannot run %1: %2").arg(program, process.errorString());
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        *error = QStringLiteral("%1 did not finish in time").arg(program);
        return false;
    }
    // With channels merged, the output read here carries the tool's own message, so a failing
    // useradd reports why.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2")
                     .arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

} // namespace

bool ensureLocalAccount(const QString &name, const QStringList &useraddArguments,
                        const QByteArray &password, QString *error) {
    if (exists(name))
        return true;
    if (::geteuid() != 0) {
        *error = QStringLiteral("the test account %1 is missing and only root can create it")
                     .arg(name);
        return false;
    }
    const QByteArray lockPath = QStringLiteral("/tmp/vantle-test-account-%1.lock").arg(name).toLocal8Bit();
    const int lock = ::open(lockPath.constData(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        *error = QStringLiteral("cannot open %1").arg(QString::fromLocal8Bit(lockPath));
        return false;
    }
    bool locked = false;
    // Polls a non-blocking lock: 600 tries 50 ms apart bound the wait to about 30 s.
    for (int i = 0; i < 600 && !locked; ++i) {
        locked = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (!locked)
            QThread::msleep(50);
    }
    bool ok = locked;
    if (!locked)
        *error = QStringLiteral("timed out waiting for %1").arg(QString::fromLocal8Bit(lockPath));
    // Checked again under the lock, since another process may have created the account while this
    // one waited.
    if (ok && !exists(name)) {
        ok = run(QStringLiteral("useradd"), useraddArguments + QStringList{name}, {}, error);
        // chpasswd reads "name:password" lines from standard input, so the password is passed as
        // input rather than as an argument.
        if (ok && !password.isEmpty())
            ok = run(QStringLiteral("chpasswd"), {}, name.toLocal8Bit() + ':' + password + '\n',
                     error);
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

} // namespace vantle::test
