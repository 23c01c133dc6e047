#pragma once

// The read-only endpoints every client asks without signing in: the current notice, the newest
// version, partner links, community QR codes and the start-up ping. Their data is set with the
// admin commands.

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace vantle::server::PublicHandlers {

void notice(const httplib::Request &req, httplib::Response &res);
void version(const httplib::Request &req, httplib::Response &res);
void friends(const httplib::Request &req, httplib::Response &res);
void qrcodes(const httplib::Request &req, httplib::Response &res);
void ping(const httplib::Request &req, httplib::Response &res);

} // namespace vantle::server::PublicHandlers
