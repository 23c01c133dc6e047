#pragma once

#include <QDateTime>
#include <QString>

namespace vantle {

inline constexpr const char *kDefaultDateFormat = "yyyy-MM-dd HH:mm:ss";

// The current local time as "yyyy-MM-dd HH:mm:ss".
QString getCurrentTimeStr();
// The time formatted with the pattern; "" (and a console line) when it cannot be formatted.
QString formatDate(const QDateTime &time, const QString &format = QLatin1String(kDefaultDateFormat));
// An ISO 8601 time from outside (the cloud service) in the pattern: in local time when it names
// its zone ("Z", "+08:00"); as it stands (date and time separated by "T" or a space) otherwise;
// the text itself when it cannot be read.
QString localTimeText(const QString &iso, const QString &format);
// Kilobytes shown with K, M, G or T after at most three divisions by 1024, no decimals.
QString formatKBRounded(qint64 kilobytes);

struct UsageAndColor {
    int percent;
    quint32 color; // ARGB: green below 50, orange below 85, red from 85
};
inline constexpr quint32 kUsageGreen = 0xFF4CAF50;
inline constexpr quint32 kUsageOrange = 0xFFFF9800;
inline constexpr quint32 kUsageRed = 0xFFF44336;
// The used share of total, as a whole percentage, with its colour.
UsageAndColor calculateUsageAndColor(double available, double total);

} // namespace vantle
