#pragma once

#include <QString>

namespace vantle {

// Writes one line to standard output, flushed at once. Never pass a secret.
void consoleLine(const QString &line);

} // namespace vantle
