#pragma once

#include <QString>

namespace vantle {

// Sort key for names: Chinese characters become toneless pinyin syllables separated by blanks,
// other characters stay; the result is lower-cased ("北京" -> "bei jing").
QString pinyinSortKey(const QString &text);

} // namespace vantle
