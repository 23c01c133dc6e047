/*
 * Wraps each command market endpoint of the cloud service in a single call. Each function builds
 * its query or JSON body from its arguments and passes callService a lambda that issues one
 * request on the given HttpService. It returns callService's task, whose result is the decoded
 * answer or none.
 */
#include "CommandMarketApi.h"

#include "ApiCall.h"

namespace vantle::CommandMarketApi {

using Internal::callService;

QCoro::Task<std::optional<Json>> listCommandMarketClass() {
    return callService(
        [](HttpService &service) { return service.get(QStringLiteral("/command-class/list")); });
}

QCoro::Task<std::optional<Json>> pageCommandMarket(qint64 current, qint64 size, qint64 share,
                                                   const QString &keyword, qint64 classId) {
    // The query always carries all five members under the service's names. Text goes through
    // jsonText, and numbers go in as given.
    Json query{{"current", current},
               {"size", size},
               {"share", share},
               {"keyword", jsonText(keyword)},
               {"classId", classId}};
    return callService([&](HttpService &service) {
        return service.get(QStringLiteral("/command/page"), std::move(query));
    });
}

QCoro::Task<std::optional<Json>> shareCommandMarket(const QString &title, const QString &content,
                                                    qint64 share, qint64 classId,
                                                    const QString &syncCommandId) {
    // Like the query above, the body always holds every member, with text wrapped by jsonText and
    // numbers passed as they are.
    Json body{{"title", jsonText(title)},
              {"content", jsonText(content)},
              {"share", share},
              {"classId", classId},
              {"syncCommandId", jsonText(syncCommandId)}};
    return callService([&](HttpService &service) {
        return service.postJson(QStringLiteral("/command"), std::move(body));
    });
}

QCoro::Task<std::optional<Json>> useCommandMarket(const QString &commandId,
                                                  const QString &syncCommandId) {
    Json body{{"commandId", jsonText(commandId)}, {"syncCommandId", jsonText(syncCommandId)}};
    return callService([&](HttpService &service) {
        return service.postJson(QStringLiteral("/command/use"), std::move(body));
    });
}

// Unlike the other two posts, these send no body: the id is carried only in the path, after
// HttpService::pathSegment.
QCoro::Task<std::optional<Json>> unUseCommandMarket(const QString &id) {
    return callService([&](HttpService &service) {
        return service.postJson(QStringLiteral("/command/unUse/") + HttpService::pathSegment(id));
    });
}

QCoro::Task<std::optional<Json>> removeCommandMarket(const QString &id) {
    return callService([&](HttpService &service) {
        return service.postJson(QStringLiteral("/command/delete/") + HttpService::pathSegment(id));
    });
}

} // namespace vantle::CommandMarketApi
