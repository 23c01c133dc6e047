#include "FileUtil.h"

#include "Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace vantle {

QString sanitizeWindowsFileName(const QString &path) {
    const QString normalised = QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        return normalised;
    const qsizetype slash = normalised.lastIndexOf(QLatin1Char('/'));
    QString folder = slash >= 0 ? normalised.left(slash == 0 ? 1 : slash) : QString();
    QString last = slash >= 0 ? normalised.mid(slash + 1) : normalised;
    if (folder == QLatin1String("."))
        folder.clear();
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

void copyFile(const QString &source, const QString &target) {
    if (!QFileInfo::exists(source)) {
        consoleLine(QStringLiteral("源文件不存在: ") + source);
        return;
    }
    QFile::remove(target);
    QFile file(source);
    if (!file.copy(target)) {
        consoleLine(QStringLiteral("复制文件时发生错误: ") + file.errorString());
        return;
    }
    consoleLine(QStringLiteral("文件已成功复制到: ") + target);
}

bool openWithDefaultProgram(const QString &path) {
    QProcess process;
    process.setProgram(QStringLiteral("xdg-open"));
    process.setArguments({path});
    qint64 pid = 0;
    return process.startDetached(&pid);
}

void startExternalApp(const QString &path) {
    if (QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        consoleLine(QStringLiteral("External app started"));
    else
        consoleLine(QStringLiteral("Error: cannot start xdg-open"));
}

} // namespace vantle
