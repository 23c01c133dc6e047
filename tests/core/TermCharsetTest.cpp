// The session character sets: a character split across chunks waits for its last byte, bad
// bytes become the replacement character, and typed text goes out in the host's encoding.

#include "util/TermCharset.h"

#include "util/TermEncodings.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

struct CharsetCase {
    const char *label;
    QByteArray bytes; // "中文" (or "é") in the encoding, then a plain letter
    QString text;
};

TEST(TermCharset, CharactersSplitAnywhereDecodeWholeAndTypedTextEncodes) {
    const QList<CharsetCase> cases = {
        {"utf-8", QByteArray("\xe4\xb8\xad\xe6\x96\x87z"), QStringLiteral("中文z")},
        {"gbk (compatible with GB-2312)", QByteArray("\xd6\xd0\xce\xc4z"), QStringLiteral("中文z")},
        {"", QByteArray("\xe4\xb8\xad\xe6\x96\x87z"), QStringLiteral("中文z")},
    };
    for (const CharsetCase &c : cases) {
        const QString label = QString::fromLatin1(c.label);
        ASSERT_TRUE(label.isEmpty() || encodings().contains(label)) << c.label;
        for (qsizetype split = 0; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE(std::string(c.label) + " split at " + std::to_string(split));
            auto charset = TermCharset::forLabel(label);
            QString decoded = charset->decode(c.bytes.left(split));
            decoded += charset->decode(c.bytes.mid(split));
            EXPECT_EQ(decoded, c.text);
        }
        EXPECT_EQ(TermCharset::forLabel(label)->encode(c.text), c.bytes) << c.label;
    }
    // Bytes that are no UTF-8 show as the replacement character; the stream goes on.
    auto utf8 = TermCharset::forLabel(QStringLiteral("utf-8"));
    EXPECT_EQ(utf8->decode(QByteArray("a\xff"
                                      "b")),
              QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(utf8->name(), QStringLiteral("UTF-8"));
}

} // namespace
