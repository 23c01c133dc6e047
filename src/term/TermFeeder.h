#pragma once

// The way from a session's output into its terminal on the interface thread: bytes are queued
// in the order they come and parsed in slices of a few milliseconds, after each of which the
// event loop gets its turn again (a zero timer). A flood, or output built to be slow to parse,
// then delays only its own terminal: other tabs repaint and typing goes on. The queued byte count
// is announced whenever it changes, so that the session can stop reading from the network while
// the backlog is large, which bounds the memory the queue takes.
//
// Everything the session writes into its terminal goes through one feeder, its own messages
// included, so that they keep their place among the output.

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace vantle {

class Terminal;

class TermFeeder : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::microseconds kSliceTime{4000};
    static constexpr qint64 kSliceBytes = 1 << 20;

    // The terminal must outlive the feeder: what is still queued at the end goes into it.
    explicit TermFeeder(Terminal *terminal, QObject *parent = nullptr);
    ~TermFeeder() override;

    // Output for the terminal: parsed at once while the current slice has time left, queued
    // behind what is waiting otherwise.
    void writeBytes(std::string_view utf8);
    void write(const QString &text);

    // Bytes given but not parsed yet; queuedBytesChanged tells every change.
    qint64 queuedBytes() const { return m_queued; }

    // Parses everything queued now, whatever it takes.
    void flush();

    // The bounds of one slice: the time after which it stops (checked between pieces of a few
    // KiB at most), and the bytes it parses at most.
    void setSliceLimits(std::chrono::microseconds time, qint64 bytes);

signals:
    // The queued count changed: more output came, or a slice parsed some (0: all of it).
    void queuedBytesChanged(qint64 queued);

private:
    void nextTurn();
    void parse(qint64 maxBytes, qint64 maxNanoseconds);
    void announce();

    Terminal *m_terminal;
    std::deque<std::string> m_queue; // whole writes, so that appending never moves a byte
    size_t m_head = 0;               // parsed bytes of m_queue.front()
    qint64 m_queued = 0;
    qint64 m_announced = 0;
    size_t m_piece = 4096; // bytes between two looks at the clock; adapts to the cost of the bytes
    bool m_parsing = false;
    qint64 m_sliceNanoseconds;
    qint64 m_sliceBytes = kSliceBytes;
    // What this turn of the event loop has parsed so far, across writes: output that arrives in
    // many small writes within one turn shares one slice.
    qint64 m_turnNanoseconds = 0;
    qint64 m_turnBytes = 0;
    QTimer m_turn; // zero timer: the next slice, after the event loop had its turn
};

} // namespace vantle
