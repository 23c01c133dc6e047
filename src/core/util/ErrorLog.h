#pragma once

#include <QString>

namespace vantle {

inline constexpr const char *kErrorLogName = "error_logs.log";
// Labels of the two kinds of entries in the error log.
inline constexpr const char *kInterfaceErrorLabel = "Interface error:";
inline constexpr const char *kGeneralErrorLabel = "Uncaught error:";

// Appends one entry (local time, the text, a blank line) to the error log in the data folder.
// Never fails towards its caller.
void logErrorToFile(const QString &text);

// Reports a failure of background work that nobody awaits: the console and the error log.
void reportBackgroundError(const QString &message);

} // namespace vantle
