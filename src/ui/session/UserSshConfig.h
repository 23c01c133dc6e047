#pragma once

// What a connection takes from the user's own OpenSSH set-up (~/.ssh/config): the real host
// name of an alias, the port and user where the host leaves them open, the key files (those
// named, or ssh's default ones) and their certificates, IdentitiesOnly and the keep-alive.

#include "SshTypes.h"

#include <QString>

namespace vantle {

struct HostModel;

// Fills in config (already holding the saved host's address, port, user and key) from
// ~/.ssh/config. A saved port other than 22 and a saved user win over the file's, as options
// on ssh's command line do.
void applyUserSshConfig(ssh::SshClientConfig &config, const QString &alias);

} // namespace vantle
