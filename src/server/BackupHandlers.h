#pragma once

// Cloud backups: opaque encrypted snapshots per account, newest first, the oldest dropped once
// an account holds more than the configured number.

#include "ServerOptions.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace vantle::server {

class BackupHandlers final {
public:
    explicit BackupHandlers(const ServerOptions &options)
        : m_options(options) {}

    void upload(const httplib::Request &req, httplib::Response &res, qint64 accountId) const;
    void list(httplib::Response &res, qint64 accountId) const;
    void one(const httplib::Request &req, httplib::Response &res, qint64 accountId) const;

private:
    ServerOptions m_options;
};

} // namespace vantle::server
