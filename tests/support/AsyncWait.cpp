/*
 * Bounded waits poll the condition every 5 ms from a nested event loop, so signals and coroutines
 * keep running meanwhile.
 */
#include "AsyncWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace vantle::test {

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    // Checked first so a condition that already holds returns without entering the loop.
    if (done())
        return true;
    QDeadlineTimer deadline(limit);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

void runEventsFor(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    waitUntil([&] { return deadline.hasExpired(); }, time + 1s);
}

} // namespace vantle::test
