/*
 * File-system helpers for cleaning the last part of a path of characters Windows forbids, creating
 * folders (plain, or private to this user), copying a file so that the target is replaced only
 * when the copy is complete, and handing paths to xdg-open. The helpers are independent of one
 * another. Failures are either returned as a Result (ensurePrivateFolder) or only printed to the
 * console (ensureDirectoryExists, copyFile, startExternalApp).
 */
#include "FileUtil.h"

#include "Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

QString sanitizeWindowsFileName(const QString &path) {
    // Only "/" separates folders here: a backslash is an ordinary character of the last part and
    // is replaced there, so ..\..\evil.sh stays one harmless name instead of climbing out.
    const QString normalised = QDir::cleanPath(path);
    // A path ending in a separator is returned cleaned and unsanitised: "a/b/" gives "a/b".
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return normalised;
    const qsizetype slash = normalised.lastIndexOf(QLatin1Char('/'));
    // A slash at index 0 marks a root path, so the folder keeps "/". For "/x" the folder is "/"
    // and the last part is "x", and the check at the return avoids producing "//x".
    QString folder = slash >= 0 ? normalised.left(slash == 0 ? 1 : slash) : QString();
    QString last = slash >= 0 ? normalised.mid(slash + 1) : normalised;
    if (folder == QLatin1String("."))
        folder.clear();
    // Each run of forbidden characters becomes one "_", so "a<>b" gives "a_b" and "..\..\evil.sh"
    // gives ".._.._evil.sh".
    static const QRegularExpression forbidden(QStringLiteral("[<>:\"/\\\\|?*\\x00-\\x1F]+"));
    last.replace(forbidden, QStringLiteral("_"));
    if (folder.isEmpty())
        return last;
    return folder.endsWith(QLatin1Char('/')) ? folder + last : folder + QLatin1Char('/') + last;
}

void ensureDirectoryExists(const QString &path) {
    if (QDir(path).exists()) {
        consoleLine(QStringLiteral("Directory already exists: ") + path);
        return;
    }
    QDir().mkpath(path);
    consoleLine(QStringLiteral("Directory created at: ") + path);
}

Result<void> ensurePrivateFolder(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    // mkdir uses mode 0700, which the umask can only narrow. EEXIST falls through to the check
    // below.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("Cannot create %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    // lstat does not follow a link. The entry must be a folder owned by getuid() with no group or
    // other bits set, otherwise it is refused as it stands.
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return fail(QStringLiteral("%1 is not a private folder of this user.").arg(path));
    return {};
}

void copyFile(const QString &source, const QString &target) {
    if (!QFileInfo::exists(source)) {
        consoleLine(QStringLiteral("源文件不存在: ") + source);
        return;
    }
    // The copy goes to a temporary file beside the target that replaces it only when complete:
    // a failed copy leaves the old target as it was, and copying a file onto itself keeps it.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        consoleLine(QStringLiteral("复制文件时发生错误: ") + in.errorString());
        return;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        consoleLine(QStringLiteral("复制文件时发生错误: ") + out.errorString());
        return;
    }
    constexpr qint64 kChunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        // An empty chunk with an error is a read failure. An empty chunk without one just loops
        // until atEnd stops the copy.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            consoleLine(QStringLiteral("复制文件时发生错误: ") + in.errorString());
            // cancelWriting discards the temporary file, so the target stays untouched.
            out.cancelWriting();
            return;
        }
        if (out.write(chunk) != chunk.size()) {
            consoleLine(QStringLiteral("复制文件时发生错误: ") + out.errorString());
            out.cancelWriting();
            return;
        }
    }
    // The source's permissions are read before closing and applied to the target after commit.
    const QFileDevice::Permissions permissions = in.permissions();
    in.close();
    if (!out.commit()) {
        consoleLine(QStringLiteral("复制文件时发生错误: ") + out.errorString());
        return;
    }
    QFile::setPermissions(target, permissions);
    consoleLine(QStringLiteral("文件已成功复制到: ") + target);
}

bool openWithDefaultProgram(const QString &path) {
    QProcess process;
    process.setProgram(QStringLiteral("xdg-open"));
    process.setArguments({path});
    qint64 pid = 0;
    // True only means xdg-open was started; whether it opened the path is not seen here.
    return process.startDetached(&pid);
}

void startExternalApp(const QString &path) {
    // The same launch as openWithDefaultProgram, but the result is only printed.
    if (QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        consoleLine(QStringLiteral("External app started"));
    else
        consoleLine(QStringLiteral("Error: cannot start xdg-open"));
}

} // namespace vantle
