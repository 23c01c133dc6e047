/*
 * Splits a byte stream into lines across any piece boundaries and folds each line into the pending
 * event. Unfinished bytes stay in m_line and unfinished event data in m_data between calls to
 * feed. A failure clears both and stops every later feed.
 */
#include "EventStream.h"

namespace vantle {

EventStreamReader::EventStreamReader(qsizetype maxLineBytes, qsizetype maxEventBytes)
    : m_maxLineBytes(maxLineBytes)
    , m_maxEventBytes(maxEventBytes) {}

QStringList EventStreamReader::feed(QByteArrayView bytes) {
    QStringList events;
    qsizetype at = 0;
    const qsizetype size = bytes.size();
    // Events already finished earlier in this same piece are still returned when a later line
    // fails the reader.
    while (at < size && !failed()) {
        // The LF of a CR LF pair may come in the next piece.
        if (m_afterCr) {
            m_afterCr = false;
            if (bytes[at] == '\n') {
                ++at;
                continue;
            }
        }
        qsizetype end = at;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        // The bound is checked before appending, so m_line never grows past m_maxLineBytes, even
        // across pieces.
        if (m_line.size() + (end - at) > m_maxLineBytes) {
            fail(QStringLiteral("A line of the answer is longer than %1 bytes.")
                     .arg(m_maxLineBytes));
            break;
        }
        m_line.append(bytes.data() + at, end - at);
        // No line end in this piece: the partial line waits in m_line for the next feed.
        if (end == size)
            break;
        m_afterCr = bytes[end] == '\r';
        at = end + 1;
        takeLine(events);
    }
    return events;
}

void EventStreamReader::takeLine(QStringList &events) {
    QByteArray line;
    line.swap(m_line);
    if (m_firstLine) {
        m_firstLine = false;
        // A UTF-8 byte order mark is removed only at the very start of the stream.
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
    }
    // A blank line delivers the event even when it had no data lines, so an empty string can come
    // out.
    if (line.isEmpty()) {
        events.append(m_data);
        m_data.clear();
        m_dataBytes = 0;
        return;
    }
    if (line.startsWith(':'))
        return;
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView field =
        colon < 0 ? QByteArrayView(line) : QByteArrayView(line.constData(), colon);
    if (field != QByteArrayView("data"))
        return;
    const QByteArrayView value =
        colon < 0 ? QByteArrayView() : QByteArrayView(line).sliced(colon + 1);
    // The +1 counts the line feed appended below. For example, "data: hi" gives the value " hi"
    // and adds 4 bytes.
    m_dataBytes += value.size() + 1;
    if (m_dataBytes > m_maxEventBytes) {
        fail(
            QStringLiteral("An event of the answer is longer than %1 bytes.").arg(m_maxEventBytes));
        return;
    }
    m_data += QString::fromUtf8(value);
    m_data += QLatin1Char('\n');
}

void EventStreamReader::fail(const QString &why) {
    m_failure = why;
    m_line.clear();
    m_data.clear();
    m_dataBytes = 0;
}

// Only the first line feed is removed, wherever it is. " hi\n" gives " hi", while "a\nb\n" gives
// "ab\n".
QString EventStreamReader::appendedText(const QString &data) {
    QString text = data;
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    if (firstBreak >= 0)
        text.remove(firstBreak, 1);
    return text;
}

} // namespace vantle
