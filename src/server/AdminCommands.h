#pragma once

#include <QStringList>

namespace vantle::server {

// The admin commands ("vantle-server admin --data DIR COMMAND ..."), run against the same
// store as the service, also while it runs. Returns the exit status.
int runAdminCommand(const QStringList &arguments);

} // namespace vantle::server
