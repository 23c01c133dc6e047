#pragma once

#include "model/RecordCodec.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

// The command market endpoints of the cloud service, through the process-wide HTTP service.
// Each yields the decoded answer envelope, or none on failure.
namespace vantle::CommandMarketApi {

// GET "/command-class/list": the command classes.
QCoro::Task<std::optional<Json>> listCommandMarketClass();
// GET "/command/page" with the query "current", "size", "share", "keyword", "classId".
QCoro::Task<std::optional<Json>> pageCommandMarket(qint64 current, qint64 size, qint64 share,
                                                   const QString &keyword, qint64 classId);
// POST "/command", JSON "title", "content", "share", "classId", "syncCommandId".
QCoro::Task<std::optional<Json>> shareCommandMarket(const QString &title, const QString &content,
                                                    qint64 share, qint64 classId,
                                                    const QString &syncCommandId);
// POST "/command/use", JSON "commandId", "syncCommandId".
QCoro::Task<std::optional<Json>> useCommandMarket(const QString &commandId,
                                                  const QString &syncCommandId);
// POST "/command/unUse/<id>" without a body.
QCoro::Task<std::optional<Json>> unUseCommandMarket(const QString &id);
// POST "/command/delete/<id>" without a body.
QCoro::Task<std::optional<Json>> removeCommandMarket(const QString &id);

} // namespace vantle::CommandMarketApi
