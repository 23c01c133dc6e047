/*
 * Pins TZ to /etc/localtime and reloads zone data, unless TZ is set or that file is absent.
 */
#include "LocalTime.h"

#include <QFile>
#include <QtGlobal>
#include <ctime>

namespace vantle {

void pinLocalTimeZone() {
    if (qEnvironmentVariableIsSet("TZ") || !QFile::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", ":/etc/localtime");
    ::tzset();
}

} // namespace vantle
