#include "TermFeeder.h"

#include "Terminal.h"

#include <QElapsedTimer>
#include <algorithm>
#include <limits>

namespace vantle {

namespace {
constexpr size_t kMinPiece = 64;
constexpr size_t kMaxPiece = 64 * 1024;
constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();
} // namespace

TermFeeder::TermFeeder(Terminal *terminal, QObject *parent)
    : QObject(parent)
    , m_terminal(terminal)
    , m_sliceNanoseconds(std::chrono::nanoseconds(kSliceTime).count()) {
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &TermFeeder::nextTurn);
}

TermFeeder::~TermFeeder() {
    // Nobody hears of the count any more; the output still reaches the terminal. Inside a
    // slice (a terminal hook deleting its feeder) the parser is reading the queue: it is dropped.
    blockSignals(true);
    m_turn.stop();
    if (!m_parsing)
        flush();
}

void TermFeeder::setSliceLimits(std::chrono::microseconds time, qint64 bytes) {
    m_sliceNanoseconds = std::max<qint64>(1, std::chrono::nanoseconds(time).count());
    m_sliceBytes = std::max<qint64>(1, bytes);
}

void TermFeeder::write(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    writeBytes(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void TermFeeder::writeBytes(std::string_view utf8) {
    if (utf8.empty())
        return;
    const bool waiting = m_queued > 0;
    m_queue.emplace_back(utf8);
    m_queued += qint64(utf8.size());
    // Parsed at once when nothing waits before it and the turn has time left; a write from a
    // terminal hook during a slice is queued behind (the slice goes on with it).
    if (!waiting && !m_parsing && m_turnNanoseconds < m_sliceNanoseconds &&
        m_turnBytes < m_sliceBytes)
        parse(m_sliceBytes - m_turnBytes, m_sliceNanoseconds - m_turnNanoseconds);
    if ((m_queued > 0 || m_turnNanoseconds > 0) && !m_turn.isActive())
        m_turn.start();
    announce();
}

void TermFeeder::nextTurn() {
    // The event loop has had its turn since the last slice.
    m_turnNanoseconds = 0;
    m_turnBytes = 0;
    if (m_queued > 0)
        parse(m_sliceBytes, m_sliceNanoseconds);
    // Also with the queue empty after a slice: writes later in this turn wait for the next.
    if (m_queued > 0 || m_turnNanoseconds > 0)
        m_turn.start();
    announce();
}

void TermFeeder::flush() {
    if (m_parsing)
        return;
    parse(kUnlimited, kUnlimited);
    announce();
}

void TermFeeder::parse(qint64 maxBytes, qint64 maxNanoseconds) {
    m_parsing = true;
    QElapsedTimer clock;
    clock.start();
    qint64 bytes = 0;
    qint64 now = 0;
    // At least one piece, so that every slice gets on; a piece is small enough that its cost
    // stays well inside a slice (each sequence costs at most a few screens of cells).
    while (!m_queue.empty() && bytes < maxBytes) {
        // Writes from terminal hooks go to the back of the deque: the front does not move.
        const std::string &front = m_queue.front();
        const size_t n = std::min({m_piece, front.size() - m_head, size_t(maxBytes - bytes)});
        m_terminal->writeBytes(std::string_view(front.data() + m_head, n));
        m_head += n;
        bytes += qint64(n);
        m_queued -= qint64(n);
        if (m_head == front.size()) {
            m_queue.pop_front();
            m_head = 0;
        }
        const qint64 before = now;
        now = clock.nsecsElapsed();
        const qint64 cost = now - before;
        if (cost > m_sliceNanoseconds / 4)
            m_piece = std::max(kMinPiece, m_piece / 2);
        else if (cost < m_sliceNanoseconds / 32 && n == m_piece)
            m_piece = std::min(kMaxPiece, m_piece * 2);
        if (now >= maxNanoseconds)
            break;
    }
    m_turnNanoseconds += std::max<qint64>(now, 1);
    m_turnBytes += bytes;
    m_parsing = false;
}

void TermFeeder::announce() {
    if (m_queued == m_announced)
        return;
    m_announced = m_queued;
    emit queuedBytesChanged(m_queued);
}

} // namespace vantle
