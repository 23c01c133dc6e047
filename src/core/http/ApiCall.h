#pragma once

#include "HttpService.h"

namespace vantle::Internal {

// Calls fn on the process-wide HTTP service, or yields none at once when there is none.
template<typename Fn>
QCoro::Task<std::optional<Json>> callService(Fn &&fn) {
    if (HttpService *service = httpService())
        return std::forward<Fn>(fn)(*service);
    return []() -> QCoro::Task<std::optional<Json>> { co_return std::nullopt; }();
}

} // namespace vantle::Internal
