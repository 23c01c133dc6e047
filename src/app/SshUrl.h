#pragma once

// The program's scriptable way in: an address "ssh://[user@]host[:port]" given on the command
// line (or handed over by a second start) opens a terminal tab to it without saving a host.

#include "util/Result.h"

#include <QString>

namespace vantle {

struct SshAddress {
    QString user; // empty: the local login name is used
    QString host; // a name, an IPv4 address, or an IPv6 address without brackets
    quint16 port = 22;
    bool operator==(const SshAddress &) const = default;
};

// Reads one address. Rejected, with a message that says why: another scheme, no host, a
// password in the address, a port outside 1..65535, a path other than "/", a query or fragment,
// connection parameters (";..."), white space or control characters.
Result<SshAddress> parseSshUrl(const QString &text);

// Whether an argument of the command line is meant as an address (it has a scheme), as opposed
// to an option such as "--server-url=...".
bool looksLikeAddress(const QString &argument);

} // namespace vantle
