#pragma once

// The command market: commands users share with everyone, sorted into classes the
// administrator sets up, searched and paged, and downloaded ("used") into the users' own
// command libraries. A use is counted once per account and remembers the id of the local copy
// it made, so that deleting that copy takes the use back.

#include <QtGlobal>
#include <optional>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace vantle::server::CommandHandlers {

// The class ids 0 ("all") and 1 ("shared by me") belong to the client's own filters; the
// classes the administrator adds are numbered from 2.
constexpr qint64 kAllClasses = 0;
constexpr qint64 kMyCommands = 1;

void classes(const httplib::Request &req, httplib::Response &res);
// Without a sign-in the page lists the shared commands with every per-account flag false.
void page(const httplib::Request &req, httplib::Response &res, std::optional<qint64> accountId);
// A new command beyond `maxCommands` of the account's is refused; a command shared again (the
// same syncCommandId) is replaced whatever the count.
void share(const httplib::Request &req, httplib::Response &res, qint64 accountId, int maxCommands);
void use(const httplib::Request &req, httplib::Response &res, qint64 accountId);
void unUse(const httplib::Request &req, httplib::Response &res, qint64 accountId);
void remove(const httplib::Request &req, httplib::Response &res, qint64 accountId);

} // namespace vantle::server::CommandHandlers
