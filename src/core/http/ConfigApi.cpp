/*
 * Asks the cloud service for its newest version through the shared call helper.
 */
#include "ConfigApi.h"

#include "ApiCall.h"

namespace vantle::ConfigApi {

QCoro::Task<std::optional<Json>> getNewVersion() {
    return Internal::callService(
        [](HttpService &service) { return service.get(QStringLiteral("/versions/0")); });
}

} // namespace vantle::ConfigApi
