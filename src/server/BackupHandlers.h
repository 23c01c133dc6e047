#pragma once

// Cloud backups: opaque encrypted snapshots per account, newest first, the oldest dropped once
// an account holds more than the configured number.

#include "HttpMessage.h"
#include "ServerOptions.h"

namespace vantle::server {

class BackupHandlers final {
public:
    explicit BackupHandlers(const ServerOptions &options)
        : m_options(options) {}

    void upload(const HttpRequest &req, HttpResponse &res, qint64 accountId) const;
    void list(HttpResponse &res, qint64 accountId) const;
    void one(const HttpRequest &req, HttpResponse &res, qint64 accountId) const;

private:
    ServerOptions m_options;
};

} // namespace vantle::server
