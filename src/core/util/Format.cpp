/*
 * Text formatting for times, sizes and usage percentages. The functions are independent and none
 * throws: unusable input gives back the input itself, an empty string or 0.
 */
#include "Format.h"

#include "Console.h"

#include <QRegularExpression>
#include <cmath>

namespace vantle {

QString getCurrentTimeStr() {
    return QDateTime::currentDateTime().toString(QLatin1String(kDefaultDateFormat));
}

QString formatDate(const QDateTime &time, const QString &format) {
    if (!time.isValid()) {
        consoleLine(QStringLiteral("日期格式化出错: invalid date-time"));
        return QString();
    }
    return time.toString(format);
}

QString localTimeText(const QString &iso, const QString &format) {
    // Group 1 is the date, group 2 the time with optional seconds and fraction, and group 5 the
    // optional zone. A space between date and time is rebuilt as "T" so that Qt::ISODate can read
    // it.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4}-\\d{2}-\\d{2})[T ](\\d{2}:\\d{2}(:\\d{2}(\\.\\d+)?)?)(Z|[+-]\\d{2}:?\\d{2})?$"));
    const QRegularExpressionMatch match = form.match(iso);
    if (!match.hasMatch())
        return iso;
    const QString zone = match.captured(5);
    QDateTime at = QDateTime::fromString(
        match.captured(1) + QLatin1Char('T') + match.captured(2) + zone, Qt::ISODate);
    if (!at.isValid())
        return iso;
    // A time without a zone is kept as written; only a zoned time is converted to local time.
    if (!zone.isEmpty())
        at = at.toLocalTime();
    return at.toString(format);
}

QString formatKBRounded(qint64 kilobytes) {
    static const char units[] = {'K', 'M', 'G', 'T'};
    double value = double(kilobytes);
    int divisions = 0;
    // Divisions stop at 3 so the unit index stays inside units. 1536 gives 1.5, which llround
    // makes 2, so "2M"; 500 stays "500K".
    while (value >= 1024 && divisions < 3) {
        value /= 1024;
        ++divisions;
    }
    return QString::number(std::llround(value)) + QLatin1Char(units[divisions]);
}

UsageAndColor calculateUsageAndColor(double available, double total) {
    // A total of 0 gives 0%. Available 30 of 200 gives 85, which is red. isfinite keeps NaN or
    // infinite input at 0.
    const double share = total != 0 ? (total - available) / total * 100.0 : 0.0;
    const int percent = std::isfinite(share) ? int(std::lround(share)) : 0;
    const quint32 color = percent >= 85 ? kUsageRed : percent >= 50 ? kUsageOrange : kUsageGreen;
    return {percent, color};
}

} // namespace vantle
