#pragma once

// The probes the server monitor runs on a server, each a remote command without a terminal
// that prints one JSON document (the uptime probe a bare number, the login directory a path).
// Every probe runs under an explicit shell with the C locale, whatever the user's login shell
// and language: bash for those that need it, sh for the rest.

#include <QString>

namespace vantle {

enum class MonitorProbe { Directory, Uptime, Processes, Disks, Memory, Cpu, Network };
inline constexpr int kMonitorProbeKinds = 7;

// The script as the server's shell sees it.
QString monitorProbeScript(MonitorProbe probe);
// The command line that runs it: `bash -c '<script>'` or `sh -c '<script>'`.
QString monitorProbeCommand(MonitorProbe probe);
// Whether the probe needs bash (arrays, process substitution).
bool monitorProbeNeedsBash(MonitorProbe probe);
// A short name for logs: "cpu", "network", ...
QString monitorProbeName(MonitorProbe probe);

} // namespace vantle
