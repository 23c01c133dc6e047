#pragma once

// The HTTP side of vantle-server: routes, limits and time-outs on cpp-httplib's thread pool.
// Handlers run on the pool's threads; each thread talks to the store through its own
// connection.

#include "ServerOptions.h"

namespace vantle::server {

// Binds, prints "listening on HOST:PORT" and serves until SIGINT or SIGTERM. Returns the exit
// status.
int runCloudServer(const ServerOptions &options);

} // namespace vantle::server
