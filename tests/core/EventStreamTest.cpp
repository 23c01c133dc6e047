// The event-stream reader of the assistant's answers: events and their data as the answer is
// appended from them, whatever the line ends and however the bytes are cut into pieces, and
// its limits on one line and one event.

#include "http/EventStream.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

struct Case {
    const char *name;
    QByteArray stream;
    // The text each delivered event appends, in order.
    QStringList appended;
};

// Feeds the stream cut into pieces of `step` bytes (0: whole) and gives each event's
// appended text.
QStringList read(const QByteArray &stream, qsizetype step, EventStreamReader &reader) {
    QStringList appended;
    const qsizetype size = step > 0 ? step : qMax<qsizetype>(1, stream.size());
    for (qsizetype at = 0; at < stream.size(); at += size)
        for (const QString &data :
             reader.feed(QByteArrayView(stream).sliced(at, qMin(size, stream.size() - at))))
            appended << EventStreamReader::appendedText(data);
    return appended;
}

} // namespace

TEST(EventStream, DecodesEventsWhateverTheLineEndsAndPieces) {
    const QString cjk = QStringLiteral("你好，世界");
    const QList<Case> cases{
        {"word right after the colon", "data:hello\n\n", {QStringLiteral("hello")}},
        {"a space after the colon is kept", "data: hello\n\n", {QStringLiteral(" hello")}},
        {"two data lines join without a separator and end with a line feed",
         "data:one\ndata:two\n\n",
         {QStringLiteral("onetwo\n")}},
        {"an empty line with no data appends nothing", "\n", {QString()}},
        {"an empty data line first makes a line break",
         "data:\ndata:line\n\n",
         {QStringLiteral("line\n")}},
        {"event, id, retry and comment lines are skipped",
         ": keep-alive\nevent: message\nid: 7\nretry: 1000\ndata:x\n\n",
         {QStringLiteral("x")}},
        {"unknown fields are skipped", "foo: bar\nwhatever\ndata:y\n\n", {QStringLiteral("y")}},
        {"a field named data without a colon adds an empty value",
         "data\ndata:z\n\n",
         {QStringLiteral("z\n")}},
        {"CR LF line ends",
         "data:a\r\ndata:b\r\n\r\ndata:c\r\n\r\n",
         {QStringLiteral("ab\n"), QStringLiteral("c")}},
        {"CR line ends",
         "data:a\rdata:b\r\rdata:c\r\r",
         {QStringLiteral("ab\n"), QStringLiteral("c")}},
        {"mixed line ends", "data:a\r\n\ndata:b\r\r\n", {QStringLiteral("a"), QStringLiteral("b")}},
        {"CJK text",
         "data:" + cjk.toUtf8() + "\n\ndata: " + cjk.toUtf8() + "\n\n",
         {cjk, QLatin1Char(' ') + cjk}},
        {"a byte-order mark at the start is dropped",
         "\xEF\xBB\xBF"
         "data:bom\n\n",
         {QStringLiteral("bom")}},
        {"an event without its closing empty line is not delivered",
         "data:a\n\ndata:cut\n",
         {QStringLiteral("a")}},
        {"a colon inside the value stays", "data:a: b\n\n", {QStringLiteral("a: b")}},
    };
    for (const Case &c : cases) {
        // Whole, then every piece size that cuts line ends and the three bytes of a CJK
        // character (and a CR from its LF) in all places.
        for (qsizetype step : {0, 1, 2, 3, 4, 5, 7}) {
            EventStreamReader reader;
            EXPECT_EQ(read(c.stream, step, reader), c.appended) << c.name << ", step " << step;
            EXPECT_FALSE(reader.failed()) << c.name;
        }
    }
}

TEST(EventStream, AByteSequenceCutInsideACharacterComesOutWhole) {
    const QByteArray bytes = QStringLiteral("data:汉字🙂\n\n").toUtf8();
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        EventStreamReader reader;
        QStringList events = reader.feed(bytes.left(cut));
        events += reader.feed(bytes.mid(cut));
        ASSERT_EQ(events, QStringList{QStringLiteral("汉字🙂\n")}) << "cut at " << cut;
    }
}

TEST(EventStream, LinesAndEventsAreBounded) {
    struct Limit {
        const char *name;
        QByteArray stream;
        bool fails;
    };
    // Lines of at most 16 bytes, events of at most 24 bytes of data.
    const QList<Limit> limits{
        {"a line at the limit", "data:0123456789a\n\n", false},
        {"a line over the limit", "data:0123456789ab\n\n", true},
        {"a line that never ends", QByteArray(1000, 'x'), true},
        {"a comment over the limit", ":0123456789abcdef\n\n", true},
        {"an event over the limit", "data:0123456789\ndata:0123456789\ndata:xy\n\n", true},
        {"events at the limit one by one",
         "data:0123456789\ndata:0123456789\n\ndata:0123456789\n"
         "data:0123456789\n\n",
         false},
    };
    for (const Limit &limit : limits) {
        EventStreamReader reader(16, 24);
        QStringList events;
        for (qsizetype at = 0; at < limit.stream.size(); at += 3)
            events += reader.feed(QByteArrayView(limit.stream)
                                      .sliced(at, qMin<qsizetype>(3, limit.stream.size() - at)));
        EXPECT_EQ(reader.failed(), limit.fails) << limit.name;
        if (limit.fails) {
            EXPECT_FALSE(reader.failure().isEmpty()) << limit.name;
            // Nothing more is taken once the reader has failed.
            EXPECT_TRUE(reader.feed("\n\ndata:more\n\n").isEmpty()) << limit.name;
        } else {
            EXPECT_FALSE(events.isEmpty()) << limit.name;
        }
    }
}
