#pragma once

// The reader of a server-sent event stream (text/event-stream), as the assistant's answer is
// read. Bytes go in as they arrive, in pieces of any size; the data of each finished event
// comes out. Lines end with LF, CR LF or CR, also when the CR and the LF arrive in different
// pieces; a line is decoded as UTF-8 only once it is whole, so a character cut between pieces
// comes out whole. A "data" line adds its value (everything after the colon, a leading space
// included) and a line feed to the event; an empty line ends the event and delivers its data,
// possibly empty. Comment lines (":" first) and every other field ("event", "id", "retry" or an
// unknown one) are skipped.
//
// The memory one line and one event may take is bounded: a stream that goes past a limit, such
// as a server that never ends its line, fails the reader, which then takes nothing more.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace vantle {

class EventStreamReader {
public:
    static constexpr qsizetype kMaxLineBytes = 256 * 1024;
    static constexpr qsizetype kMaxEventBytes = 1024 * 1024;

    explicit EventStreamReader(qsizetype maxLineBytes = kMaxLineBytes,
                               qsizetype maxEventBytes = kMaxEventBytes);

    // Takes the next bytes of the stream and yields the data of each event they finish, in
    // order. Yields nothing once the reader has failed.
    QStringList feed(QByteArrayView bytes);

    bool failed() const { return !m_failure.isEmpty(); }
    // Why the reader failed; empty while it has not.
    const QString &failure() const { return m_failure; }

    // The text an event's data adds to the answer: the data without its first line feed.
    static QString appendedText(const QString &data);

private:
    void takeLine(QStringList &events);
    void fail(const QString &why);

    qsizetype m_maxLineBytes;
    qsizetype m_maxEventBytes;
    QByteArray m_line;
    QString m_data;
    qsizetype m_dataBytes = 0;
    bool m_afterCr = false;
    bool m_firstLine = true;
    QString m_failure;
};

} // namespace vantle
