#pragma once

#include <QStringList>

namespace vantle {

// The character-set labels a host can name, "utf-8" first. A host stores the label itself;
// its position in this list decides the character set of the session.
const QStringList &encodings();

} // namespace vantle
