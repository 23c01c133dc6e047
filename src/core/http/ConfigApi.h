#pragma once

#include "model/RecordCodec.h"

#include <optional>
#include <qcoro/qcorotask.h>

// The update-check endpoint of the cloud service, through the process-wide HTTP service.
namespace vantle::ConfigApi {

// GET "/versions/0": the newest version ("versNum", "downUrl") in "data", or none on failure.
QCoro::Task<std::optional<Json>> getNewVersion();

} // namespace vantle::ConfigApi
