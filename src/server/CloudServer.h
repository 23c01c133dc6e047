#pragma once

// The HTTP side of vantle-server: its routes, their body limits and the pools their handlers
// run on (see HttpEngine). Each pool thread talks to the store through its own connection.

#include "ServerOptions.h"

namespace vantle::server {

// Binds, prints "listening on HOST:PORT" and serves until SIGINT or SIGTERM. Returns the exit
// status.
int runCloudServer(const ServerOptions &options);

} // namespace vantle::server
