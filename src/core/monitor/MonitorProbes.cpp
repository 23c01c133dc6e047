#include "MonitorProbes.h"

#include "util/ShellQuote.h"

namespace vantle {

namespace {

// The busiest eight processes by CPU share (fewer when some end meanwhile). The name comes from
// /proc/PID/comm (a name may hold blanks), the command line and executable are cleaned of control
// characters, cut at 1 KiB and escaped for JSON, memory uses the real page size, and commas only
// separate items.
const char *const kProcesses = R"SH(export LC_ALL=C
if command -v timeout >/dev/null 2>&1; then vantle_limit='timeout -k 2 10'; else vantle_limit=''; fi
vantle_page_kb=$(( $(getconf PAGESIZE 2>/dev/null || echo 4096) / 1024 ))
vantle_esc() { tr '\000\n\r\t' '    ' | tr -d '\001-\037\177' | head -c 1024 | sed -e 's/ *$//' -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }
printf '{"top_processes":['
$vantle_limit ps -eo pid=,pcpu=,pmem= --sort=-pcpu 2>/dev/null | head -n 8 | {
  vantle_sep=''
  while read -r vantle_pid vantle_cpu vantle_mem; do
    case $vantle_pid in ''|*[!0-9]*) continue;; esac
    case $vantle_cpu in ''|*[!0-9.]*) vantle_cpu=0;; esac
    case $vantle_mem in ''|*[!0-9.]*) vantle_mem=0;; esac
    vantle_name=$( { vantle_esc < "/proc/$vantle_pid/comm"; } 2>/dev/null )
    [ -n "$vantle_name" ] || continue # ended since ps listed it
    vantle_cmd=$( { vantle_esc < "/proc/$vantle_pid/cmdline"; } 2>/dev/null )
    vantle_exe=$(readlink -f "/proc/$vantle_pid/exe" 2>/dev/null | vantle_esc)
    vantle_rss=$(awk '{print $2}' "/proc/$vantle_pid/statm" 2>/dev/null)
    case $vantle_rss in ''|*[!0-9]*) vantle_rss=null;; *) vantle_rss=$((vantle_rss * vantle_page_kb));; esac
    if [ -n "$vantle_cmd" ]; then vantle_cmd="\"$vantle_cmd\""; else vantle_cmd=null; fi
    if [ -n "$vantle_exe" ]; then vantle_exe="\"$vantle_exe\""; else vantle_exe=null; fi
    printf '%s{"pid":%s,"name":"%s","cpu":%s,"mem":%s,"mem_usage":%s,"cmd":%s,"exe":%s}' \
      "$vantle_sep" "$vantle_pid" "$vantle_name" "$vantle_cpu" "$vantle_mem" "$vantle_rss" \
      "$vantle_cmd" "$vantle_exe"
    vantle_sep=','
  done
}
echo ']}'
)SH";

// Every mounted file system but tmpfs, sizes in KB. df (like ps above) ends after 10 s on the
// server (a stale network mount), so the probe's session there ends too. The mount point is the
// rest of the line after the fifth column, blanks and all; texts are escaped for JSON.
const char *const kDisks = R"SH(export LC_ALL=C
if command -v timeout >/dev/null 2>&1; then vantle_limit='timeout -k 2 10'; else vantle_limit=''; fi
$vantle_limit df -x tmpfs --output=source,fstype,size,avail,pcent,target 2>/dev/null | tail -n +2 | awk '
function esc(s) { gsub(/\\/, "\\\\", s); gsub(/"/, "\\\"", s); gsub(/[[:cntrl:]]/, "", s); return s }
BEGIN { printf("{\"fsSize\":["); first = 1 }
NF >= 6 {
  rest = $0
  for (i = 1; i <= 5; i++) sub(/^[ \t]*[^ \t]+/, "", rest)
  sub(/^[ \t]+/, "", rest)
  if (!first) printf(",")
  first = 0
  printf("{\"fs\":\"%s\",\"type\":\"%s\",\"size\":\"%s\",\"available\":\"%s\",\"percent\":\"%s\",\"mount\":\"%s\"}", esc($1), esc($2), esc($3), esc($4), esc($5), esc(rest))
}
END { print "]}" }'
)SH";

const char *const kMemory = R"SH(export LC_ALL=C
awk '
/^MemTotal:/ {total=$2}
/^MemFree:/ {free=$2}
/^Buffers:/ {buff=$2}
/^Cached:/ {cache=$2}
/^SwapTotal:/ {swap_total=$2}
/^SwapFree:/ {swap_free=$2}
END {
  buffcache=buff+cache;
  used=total-free-buffcache;
  swap_used=swap_total-swap_free;
  printf("{\"memory\":{\"total\":%d,\"free\":%d,\"used\":%d,\"buffcache\":%d,\"swapTotal\":%d,\"swapUsed\":%d,\"swapFree\":%d}}\n", total, free, used, buffcache, swap_total, swap_used, swap_free)
}' /proc/meminfo
)SH";

// Two samples of /proc/stat three seconds apart; per line the share of each column.
const char *const kCpu = R"SH(export LC_ALL=C
readarray -t prev < <(awk '/^cpu[0-9]* /' /proc/stat); sleep 3; readarray -t curr < <(awk '/^cpu[0-9]* /' /proc/stat); echo -n '{"cpu":['; sep=""; cols=("user" "nice" "system" "idle" "iowait" "irq" "softirq" "steal" "guest" "guest_nice"); for i in "${!prev[@]}"; do prev_data=(${prev[$i]}); curr_data=(${curr[$i]}); total=0; declare -A diff; for j in {1..10}; do diff[${cols[$((j-1))]}]=$((curr_data[$j] - prev_data[$j])); total=$((total + diff[${cols[$((j-1))]}])); done; active=$((total - diff[idle] - diff[iowait])); [[ $total -eq 0 ]] && continue; echo -n "$sep{\"name\":\"${prev_data[0]}\",\"total\":$((100 * active / total))"; for key in "${!diff[@]}"; do echo -n ",\"$key\":$((100 * diff[$key] / total))"; done; echo -n "}"; sep=","; done; echo ']}'
)SH";

// The byte counters of every interface but lo, docker0 and veth; entries of /sys/class/net
// without counters (bonding_masters) are skipped.
const char *const kNetwork = R"SH(export LC_ALL=C
vantle_net_network_dir="/sys/class/net"
vantle_net_excluded_interfaces=("lo" "docker0" "veth")
printf '{"networkStat":['
vantle_net_sep=''
for vantle_net_path in "${vantle_net_network_dir}"/*; do
    vantle_net_iface=${vantle_net_path##*/}
    [[ " ${vantle_net_excluded_interfaces[*]} " == *" ${vantle_net_iface} "* ]] && continue
    vantle_net_rx=$(cat "${vantle_net_path}/statistics/rx_bytes" 2>/dev/null)
    vantle_net_tx=$(cat "${vantle_net_path}/statistics/tx_bytes" 2>/dev/null)
    [[ $vantle_net_rx =~ ^[0-9]+$ && $vantle_net_tx =~ ^[0-9]+$ ]] || continue
    vantle_net_name=${vantle_net_iface//\\/\\\\}
    vantle_net_name=${vantle_net_name//\"/\\\"}
    printf '%s{"interface":"%s","rxBytes":%s,"txBytes":%s}' "$vantle_net_sep" "$vantle_net_name" "$vantle_net_rx" "$vantle_net_tx"
    vantle_net_sep=','
done
echo ']}'
)SH";

} // namespace

QString monitorProbeScript(MonitorProbe probe) {
    switch (probe) {
    case MonitorProbe::Directory:
        return QStringLiteral("pwd\n");
    case MonitorProbe::Uptime:
        return QStringLiteral("awk '{print int($1)}' /proc/uptime\n");
    case MonitorProbe::Processes:
        return QString::fromUtf8(kProcesses);
    case MonitorProbe::Disks:
        return QString::fromUtf8(kDisks);
    case MonitorProbe::Memory:
        return QString::fromUtf8(kMemory);
    case MonitorProbe::Cpu:
        return QString::fromUtf8(kCpu);
    case MonitorProbe::Network:
        return QString::fromUtf8(kNetwork);
    }
    return {};
}

bool monitorProbeNeedsBash(MonitorProbe probe) {
    return probe == MonitorProbe::Cpu || probe == MonitorProbe::Network;
}

QString monitorProbeCommand(MonitorProbe probe) {
    // The login directory is the login shell's own.
    if (probe == MonitorProbe::Directory)
        return monitorProbeScript(probe);
    return (monitorProbeNeedsBash(probe) ? QStringLiteral("bash -c ") : QStringLiteral("sh -c ")) +
           shellQuote(monitorProbeScript(probe));
}

QString monitorProbeName(MonitorProbe probe) {
    switch (probe) {
    case MonitorProbe::Directory:
        return QStringLiteral("directory");
    case MonitorProbe::Uptime:
        return QStringLiteral("uptime");
    case MonitorProbe::Processes:
        return QStringLiteral("processes");
    case MonitorProbe::Disks:
        return QStringLiteral("disks");
    case MonitorProbe::Memory:
        return QStringLiteral("memory");
    case MonitorProbe::Cpu:
        return QStringLiteral("cpu");
    case MonitorProbe::Network:
        return QStringLiteral("network");
    }
    return {};
}

} // namespace vantle
