/*
 * Appends entries stamped with the local time to error_logs.log in the documents data folder, and
 * echoes reports to the console. logErrorToFile catches its own failures and only prints them, so
 * reportBackgroundError can call it from anywhere without a try.
 */
#include "ErrorLog.h"

#include "store/HiveHelper.h"
#include "util/Console.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace vantle {

void logErrorToFile(const QString &text) {
    consoleLine(QStringLiteral("进入"));
    try {
        const QString folder = HiveHelper::documentsDataFolder();
        // Uses documentsDataFolder and mkpath rather than the helper's folder, so a log entry can
        // be written even before the store is initialised.
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create the folder " + folder.toStdString());
        const QString path = QDir(folder).filePath(QLatin1String(kErrorLogName));
        QFile file(path);
        if (!file.open(QIODevice::Append | QIODevice::WriteOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
        const QByteArray entry =
            (stamp + QLatin1Char('\n') + text + QStringLiteral("\n\n")).toUtf8();
        // A short write counts as a failure and reaches the catch with the file's error text.
        if (file.write(entry) != entry.size())
            throw std::runtime_error(file.errorString().toStdString());
        file.close();
        consoleLine(QStringLiteral("日志已写入: ") + path);
    } catch (const std::exception &e) {
        consoleLine(QStringLiteral("写入日志时出错: ") + QString::fromUtf8(e.what()));
    }
}

void reportBackgroundError(const QString &message) {
    // The console gets one line with the label. The log gets the label and the message on separate
    // lines, and the extra newline plus the entry's own blank line leave a gap between entries.
    consoleLine(QLatin1String(kGeneralErrorLabel) + QLatin1Char(' ') + message);
    logErrorToFile(QLatin1String(kGeneralErrorLabel) + QLatin1Char('\n') + message +
                   QLatin1Char('\n'));
}

} // namespace vantle
