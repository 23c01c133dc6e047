#pragma once

#include "util/Result.h"

#include <QString>

namespace vantle {

// Opens the address with the desktop's default program.
Result<void> openUrl(const QString &address);

} // namespace vantle
