/*
 * Makes name sort keys through one shared ICU transliterator, which turns Han into Latin and then
 * Latin into ASCII, and lower-cases the result.
 */
#include "Pinyin.h"

#include <QLoggingCategory>
#include <memory>
#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace vantle {

namespace {
icu::Transliterator *transliterator() {
    static std::unique_ptr<icu::Transliterator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Han-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
        // On failure the static holds null. Creation is then never retried, and every call falls
        // back to plain lower-casing.
        if (U_FAILURE(status))
            t.reset();
        return t;
    }();
    return instance.get();
}
} // namespace

QString pinyinSortKey(const QString &text) {
    icu::Transliterator *t = transliterator();
    if (!t)
        return text.toLower();
    // The UTF-16 units pass straight across, since QChar and UChar are both 16-bit.
    icu::UnicodeString value(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    t->transliterate(value);
    return QString(reinterpret_cast<const QChar *>(value.getBuffer()), value.length()).toLower();
}

} // namespace vantle
