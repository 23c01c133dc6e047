#pragma once

// Reactive values: a value that tells its observers when it is set or refreshed.
// The value lives in a QProperty, so Qt bindings can depend on it; observers that are
// QObjects subscribe through the notifier's signal and are disconnected with their context.
// Setting always announces exactly once, even when the new value equals the old one:
// a list is replaced whole and then announced.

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
    explicit Reactive(T initial) : m_property(std::move(initial)) {}
    Reactive(const Reactive &) = delete;
    Reactive &operator=(const Reactive &) = delete;

    const T &value() const { return m_property.value(); }
    const T &operator()() const { return value(); }

    void set(T value) {
        m_property.setValueBypassingBindings(std::move(value));
        refresh();
    }

    // Announces the current value again (after its content was changed in place).
    void refresh() {
        m_property.notify();
        Q_EMIT m_notifier.changed();
    }

    QBindable<T> bindable() { return QBindable<T>(&m_property); }

    // Runs fn on every change while context lives.
    template<typename Fn>
    QMetaObject::Connection subscribe(const QObject *context, Fn &&fn) {
        return QObject::connect(&m_notifier, &ReactiveNotifier::changed, context,
                                std::forward<Fn>(fn));
    }

    const ReactiveNotifier *notifier() const { return &m_notifier; }

private:
    QProperty<T> m_property;
    ReactiveNotifier m_notifier;
};

} // namespace vantle
