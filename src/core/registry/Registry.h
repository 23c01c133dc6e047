#pragma once

// The process-wide controller registry: one instance per type, found again by type.
// Putting a type that is already registered keeps the first instance; a controller's
// initialisation (Controller::onInit) runs once, right after its first registration.

#include <QObject>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace vantle {

class Controller : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Runs once, when the controller is first registered.
    virtual void onInit() {}
};

class RegistryError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class Registry {
public:
    static Registry &instance();

    // Registers the instance unless one of its type is there; returns the registered one.
    template<typename T>
    T &put(std::unique_ptr<T> object) {
        if (T *existing = tryFind<T>())
            return *existing;
        T *raw = object.get();
        insert(typeid(T), Holder{raw, [](void *p) { delete static_cast<T *>(p); }});
        object.release();
        if constexpr (std::is_base_of_v<Controller, T>)
            static_cast<Controller *>(raw)->onInit();
        return *raw;
    }

    // Constructs and registers a T only when none is registered yet.
    template<typename T, typename... Args>
    T &putNew(Args &&...args) {
        if (T *existing = tryFind<T>())
            return *existing;
        return put(std::make_unique<T>(std::forward<Args>(args)...));
    }

    template<typename T>
    T *tryFind() const {
        return static_cast<T *>(lookup(typeid(T)));
    }

    template<typename T>
    T &find() const {
        if (T *found = tryFind<T>())
            return *found;
        throw RegistryError(std::string("No instance registered for type ") + typeid(T).name());
    }

    template<typename T>
    bool contains() const {
        return tryFind<T>() != nullptr;
    }

    // Destroys every instance, newest first. For tests that simulate a new process.
    void clear();

    ~Registry();

private:
    struct Holder {
        void *object;
        void (*destroy)(void *);
    };
    void insert(std::type_index type, Holder holder);
    void *lookup(std::type_index type) const;

    std::unordered_map<std::type_index, std::size_t> m_index;
    std::vector<Holder> m_order;
};

} // namespace vantle
