#pragma once

#include "HttpMessage.h"

// The read-only endpoints every client asks without signing in: the current notice, the newest
// version, partner links, community QR codes and the start-up ping. Their data is set with the
// admin commands.

namespace vantle::server::PublicHandlers {

void notice(const HttpRequest &req, HttpResponse &res);
void version(const HttpRequest &req, HttpResponse &res);
void friends(const HttpRequest &req, HttpResponse &res);
void qrcodes(const HttpRequest &req, HttpResponse &res);
void ping(const HttpRequest &req, HttpResponse &res);

} // namespace vantle::server::PublicHandlers
