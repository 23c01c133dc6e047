// Quoted words read back by a real shell as exactly the text they quote.

#include "util/ShellQuote.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace vantle;

// Each text goes to /bin/sh as the argument of printf %s, which prints its argument with no
// newline added and no escapes read. The output therefore equals the text only if the shell took
// the quoted word back as one unchanged argument.
TEST(ShellQuote, TheShellReadsBackEveryTextAsItWas) {
    // The cases are the empty text, lone and paired single quotes, a backslash before a quote
    // followed by a command, substitutions, glob characters, control characters and CJK text.
    const QString texts[] = {QString(),
                             QStringLiteral("plain"),
                             QStringLiteral("two words"),
                             QStringLiteral("it's"),
                             QStringLiteral("''"),
                             QStringLiteral("\\'; touch /tmp/quoted-x; #"),
                             QStringLiteral("back\\slash\\\\"),
                             QStringLiteral("$(id) `id` $HOME \"q\""),
                             QStringLiteral("*?[a]~ -n"),
                             QStringLiteral("line\nbreak\ttab"),
                             QStringLiteral("中文 文件夹")};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("printf %s ") + shellQuote(text)});
        // Ten seconds bounds a hung shell. The ASSERT leaves the test instead of reading from a
        // process still running.
        ASSERT_TRUE(shell.waitForFinished(10000));
        EXPECT_EQ(shell.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), text);
    }
}

// No backslash and no quote ever stands inside single quotes, where shells disagree about them.
TEST(ShellQuote, QuotesAndBackslashesStandOutsideSingleQuotes) {
    // Trace: a'b\c becomes 'a', then the quote as "'", then 'b', then the backslash as "\\" in
    // double quotes, then 'c'.
    EXPECT_EQ(shellQuote(QStringLiteral("a'b\\c")), QStringLiteral("'a'\"'\"'b'\"\\\\\"'c'"));
    // A text made only of the two special characters has no single-quoted part: "\\" then "'",
    // with no empty pair around them.
    EXPECT_EQ(shellQuote(QStringLiteral("\\'")), QStringLiteral("\"\\\\\"\"'\""));
    // The empty text still gives a word, so the shell sees one empty argument rather than none.
    EXPECT_EQ(shellQuote(QString()), QStringLiteral("''"));
}
