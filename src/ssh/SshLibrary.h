#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSsh)

namespace vantle::ssh::Internal {

// libssh's global state, set up once for the process before any session or key is made.
void initLibrary();

} // namespace vantle::ssh::Internal
