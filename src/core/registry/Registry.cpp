#include "Registry.h"

namespace vantle {

Registry &Registry::instance() {
    static Registry registry;
    return registry;
}

void Registry::insert(std::type_index type, Holder holder) {
    m_index.emplace(type, m_order.size());
    m_order.push_back(holder);
}

void *Registry::lookup(std::type_index type) const {
    auto it = m_index.find(type);
    return it == m_index.end() ? nullptr : m_order[it->second].object;
}

void Registry::clear() {
    // Take the list first: a destructor may look things up while it runs.
    auto order = std::move(m_order);
    m_order.clear();
    m_index.clear();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        it->destroy(it->object);
}

Registry::~Registry() {
    // Instances live for the whole process; nothing is torn down on the way out.
}

} // namespace vantle
