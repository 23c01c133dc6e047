#pragma once

#include "model/RecordCodec.h"

#include <optional>
#include <qcoro/qcorotask.h>

// The notice endpoint of the cloud service, through the process-wide HTTP service.
namespace vantle::NoticeApi {

// GET "/notice/new": the current notice in "data", or none on failure.
QCoro::Task<std::optional<Json>> getNew();

} // namespace vantle::NoticeApi
