/*
 * Hands out row keys from one process-wide counter that starts at 1, e.g. asking for 3 keys gives
 * 1, 2, 3 and asking for 2 more gives 4, 5.
 */
#include "ViewKeys.h"

namespace vantle {

QList<quint64> freshViewKeys(qsizetype count) {
    static quint64 next = 1;
    QList<quint64> keys;
    keys.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        keys.append(next++);
    return keys;
}

} // namespace vantle
