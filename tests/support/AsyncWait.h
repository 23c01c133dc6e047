#pragma once

// Bounded waits for tests: the event loop runs until a condition holds or a limit passes, so a
// call that never finishes fails its test instead of hanging it.

#include <QCoreApplication>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace vantle::test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kWaitLimit = 10s;

// Runs the event loop until done() holds or limit has passed; yields done().
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = kWaitLimit);
// Runs the event loop for the given time.
void runEventsFor(std::chrono::milliseconds time);

// Follows a started task: whether it has finished, and its value or exception.
template<typename T>
class Pending {
public:
    explicit Pending(QCoro::Task<T> task)
        : m_state(std::make_shared<State>()) {
        watch(std::move(task), m_state);
    }

    bool done() const { return m_state->done; }
    // Waits at most limit; yields whether the task has finished.
    bool wait(std::chrono::milliseconds limit = kWaitLimit) const {
        return waitUntil([state = m_state] { return state->done; }, limit);
    }
    // The value; rethrows what the task threw.
    T &value() const {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return *m_state->value;
    }
    bool threw() const { return m_state->error != nullptr; }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    static QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            state->value.emplace(co_await task);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> m_state;
};

} // namespace vantle::test
