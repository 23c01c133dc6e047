#include "SshLibrary.h"

#include <libssh/libssh.h>
#include <mutex>

Q_LOGGING_CATEGORY(lcSsh, "vantle.ssh")

namespace vantle::ssh::Internal {

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

} // namespace vantle::ssh::Internal
