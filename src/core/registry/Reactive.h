#pragma once

// Reactive values: a value that tells its observers when it is set or refreshed.
// Observers that are QObjects subscribe through the notifier's signal and are disconnected
// with their context. Qt bindings depend on the revision, a QProperty that moves on every
// announcement. Setting always announces exactly once, even when the new value equals the old
// one: a list is replaced whole and then announced.

#include <QObject>
#include <QProperty>
#include <utility>

namespace vantle {

class ReactiveNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed();
};

template<typename T>
class Reactive {
public:
    Reactive() = default;
    explicit Reactive(T initial)
        : m_value(std::move(initial)) {}
    Reactive(const Reactive &) = delete;
    Reactive &operator=(const Reactive &) = delete;

    const T &value() const { return m_value; }
    const T &operator()() const { return value(); }

    void set(T value) {
        m_value = std::move(value);
        refresh();
    }

    // Announces the current value again (after its content was changed in place).
    void refresh() {
        m_revision = m_revision.value() + 1;
        Q_EMIT m_notifier.changed();
    }

    // Moves on every announcement; a binding that reads it is re-evaluated on each change.
    QBindable<quint64> revision() { return QBindable<quint64>(&m_revision); }

    // Runs fn on every change while context lives.
    template<typename Fn>
    QMetaObject::Connection subscribe(const QObject *context, Fn &&fn) {
        return QObject::connect(&m_notifier, &ReactiveNotifier::changed, context,
                                std::forward<Fn>(fn));
    }

    const ReactiveNotifier *notifier() const { return &m_notifier; }

private:
    T m_value{};
    QProperty<quint64> m_revision{0};
    ReactiveNotifier m_notifier;
};

} // namespace vantle
