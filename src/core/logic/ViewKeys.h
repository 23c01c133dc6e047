#pragma once

#include <QList>

namespace vantle {

// Fresh keys, one per row, that pages use to address the rows of a list.
QList<quint64> freshViewKeys(qsizetype count);

} // namespace vantle
