/*
 * Requests the current notice by handing a GET of "/notice/new" to Internal::callService.
 */
#include "NoticeApi.h"

#include "ApiCall.h"

namespace vantle::NoticeApi {

QCoro::Task<std::optional<Json>> getNew() {
    return Internal::callService(
        [](HttpService &service) { return service.get(QStringLiteral("/notice/new")); });
}

} // namespace vantle::NoticeApi
