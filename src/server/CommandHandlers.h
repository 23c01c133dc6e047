#pragma once

// The command market: commands users share with everyone, sorted into classes the
// administrator sets up, searched and paged, and downloaded ("used") into the users' own
// command libraries. A use is counted once per account and remembers the id of the local copy
// it made, so that deleting that copy takes the use back.

#include "HttpMessage.h"

#include <QtGlobal>
#include <chrono>
#include <optional>

namespace vantle::server::CommandHandlers {

// The class ids 0 ("all") and 1 ("shared by me") belong to the client's own filters; the
// classes the administrator adds are numbered from 2.
constexpr qint64 kAllClasses = 0;
constexpr qint64 kMyCommands = 1;

void classes(const HttpRequest &req, HttpResponse &res);
// Without a sign-in the page lists the shared commands with every per-account flag false.
// The count and the page together get searchTime; a search that takes longer is stopped and
// answered "503" (anyone may search, signed in or not).
void page(const HttpRequest &req, HttpResponse &res, std::optional<qint64> accountId,
          std::chrono::milliseconds searchTime);
// A new command beyond `maxCommands` of the account's is refused; a command shared again (the
// same syncCommandId) is replaced whatever the count.
void share(const HttpRequest &req, HttpResponse &res, qint64 accountId, int maxCommands);
void use(const HttpRequest &req, HttpResponse &res, qint64 accountId);
void unUse(const HttpRequest &req, HttpResponse &res, qint64 accountId);
void remove(const HttpRequest &req, HttpResponse &res, qint64 accountId);

} // namespace vantle::server::CommandHandlers
