#include "MonitorProbes.h"

#include "util/ShellQuote.h"

namespace vantle {

namespace {

// The busiest eight processes by CPU share (fewer when some end meanwhile), in a handful of
// programs however many processes there are: ps lists them with the command line last (under a
// UTF-8 locale where the server has one, so invalid bytes come out as '?'), one ls reads their
// executables, and one awk puts it together. The name comes from /proc/PID/comm (a name may hold
// blanks); texts lose their control characters, are cut at 1 KiB and escaped for JSON; memory is
// the resident size in KiB; commas only separate items.
const char *const kProcesses = R"SH(export LC_ALL=C
if command -v timeout >/dev/null 2>&1; then vantle_limit='timeout -k 2 10'; else vantle_limit=''; fi
vantle_top=$(LC_ALL=C.UTF-8 $vantle_limit ps -eo pid=,pcpu=,pmem=,rss=,args= --sort=-pcpu 2>/dev/null | head -n 8)
vantle_exe=$(cd /proc 2>/dev/null && ls -l $(printf '%s\n' "$vantle_top" | awk '$1 ~ /^[0-9]+$/ {print $1 "/exe"}') 2>/dev/null)
{ printf '%s\n' "$vantle_exe"; echo '@@'; printf '%s\n' "$vantle_top"; } | awk '
function esc(s) { gsub(/[[:cntrl:]]/, " ", s); s = substr(s, 1, 1024); sub(/ +$/, "", s); gsub(/\\/, "&&", s); gsub(/"/, "\\\"", s); return s }
function str(s) { s = esc(s); return s == "" ? "null" : "\"" s "\"" }
BEGIN { printf("{\"top_processes\":["); sep = "" }
!listed { if ($0 == "@@") { listed = 1; next } i = index($0, " -> "); if (i) { h = substr($0, 1, i - 1); if (match(h, /[0-9]+\/exe$/)) exe[substr(h, RSTART, RLENGTH - 4)] = substr($0, i + 4) } next }
$1 ~ /^[0-9]+$/ {
  pid = $1; cpu = $2; mem = $3; rss = $4
  if (cpu !~ /^[0-9.]+$/) cpu = 0
  if (mem !~ /^[0-9.]+$/) mem = 0
  if (rss !~ /^[0-9]+$/) rss = "null"
  cmd = $0
  for (k = 1; k <= 4; k++) sub(/^[ \t]*[^ \t]+/, "", cmd)
  sub(/^[ \t]+/, "", cmd)
  f = "/proc/" pid "/comm"; name = ""
  if ((getline name < f) <= 0) { close(f); next } # ended since ps listed it
  close(f)
  name = esc(name)
  if (name == "") next
  printf("%s{\"pid\":%s,\"name\":\"%s\",\"cpu\":%s,\"mem\":%s,\"mem_usage\":%s,\"cmd\":%s,\"exe\":%s}", sep, pid, name, cpu, mem, rss, str(cmd), str(exe[pid]))
  sep = ","
}
END { print "]}" }'
)SH";

// Every mounted file system but tmpfs, sizes in KB. df (like ps above) ends after 10 s on the
// server (a stale network mount), so the probe's session there ends too. The mount point is the
// rest of the line after the fifth column, blanks and all; texts are escaped for JSON.
const char *const kDisks = R"SH(export LC_ALL=C
if command -v timeout >/dev/null 2>&1; then vantle_limit='timeout -k 2 10'; else vantle_limit=''; fi
$vantle_limit df -x tmpfs --output=source,fstype,size,avail,pcent,target 2>/dev/null | awk '
function esc(s) { gsub(/\\/, "&&", s); gsub(/"/, "\\\"", s); gsub(/[[:cntrl:]]/, "", s); return s }
BEGIN { printf("{\"fsSize\":["); first = 1 }
NR > 1 && NF >= 6 {
  rest = $0
  for (i = 1; i <= 5; i++) sub(/^[ \t]*[^ \t]+/, "", rest)
  sub(/^[ \t]+/, "", rest)
  if (!first) printf(",")
  first = 0
  printf("{\"fs\":\"%s\",\"type\":\"%s\",\"size\":\"%s\",\"available\":\"%s\",\"percent\":\"%s\",\"mount\":\"%s\"}", esc($1), esc($2), esc($3), esc($4), esc($5), esc(rest))
}
END { print "]}" }'
)SH";

// /proc/meminfo read by the shell itself: no program started.
const char *const kMemory = R"SH(export LC_ALL=C
total=0 free=0 buff=0 cache=0 swap_total=0 swap_free=0
while read -r key value unit; do
  case $key in
    MemTotal:) total=$value;; MemFree:) free=$value;; Buffers:) buff=$value;;
    Cached:) cache=$value;; SwapTotal:) swap_total=$value;; SwapFree:) swap_free=$value;;
  esac
done < /proc/meminfo
buffcache=$((buff + cache))
used=$((total - free - buffcache))
swap_used=$((swap_total - swap_free))
printf '{"memory":{"total":%d,"free":%d,"used":%d,"buffcache":%d,"swapTotal":%d,"swapUsed":%d,"swapFree":%d}}\n' "$total" "$free" "$used" "$buffcache" "$swap_total" "$swap_used" "$swap_free"
)SH";

// Two samples of /proc/stat three seconds apart, read by bash itself; per line the share of each
// column.
const char *const kCpu = R"SH(export LC_ALL=C
prev=(); while read -r line; do [[ $line == cpu* ]] && prev+=("$line"); done < /proc/stat; sleep 3; curr=(); while read -r line; do [[ $line == cpu* ]] && curr+=("$line"); done < /proc/stat; echo -n '{"cpu":['; sep=""; cols=("user" "nice" "system" "idle" "iowait" "irq" "softirq" "steal" "guest" "guest_nice"); for i in "${!prev[@]}"; do prev_data=(${prev[$i]}); curr_data=(${curr[$i]}); [[ ${prev_data[0]} == "${curr_data[0]}" ]] || continue; total=0; declare -A diff; for j in {1..10}; do diff[${cols[$((j-1))]}]=$((curr_data[$j] - prev_data[$j])); total=$((total + diff[${cols[$((j-1))]}])); done; active=$((total - diff[idle] - diff[iowait])); [[ $total -eq 0 ]] && continue; echo -n "$sep{\"name\":\"${prev_data[0]}\",\"total\":$((100 * active / total))"; for key in "${!diff[@]}"; do echo -n ",\"$key\":$((100 * diff[$key] / total))"; done; echo -n "}"; sep=","; done; echo ']}'
)SH";

// The byte counters of every interface but lo, docker0 and veth, read by bash itself; entries of
// /sys/class/net without counters (bonding_masters) are skipped.
const char *const kNetwork = R"SH(export LC_ALL=C
vantle_net_network_dir="/sys/class/net"
vantle_net_excluded_interfaces=("lo" "docker0" "veth")
printf '{"networkStat":['
vantle_net_sep=''
for vantle_net_path in "${vantle_net_network_dir}"/*; do
    vantle_net_iface=${vantle_net_path##*/}
    [[ " ${vantle_net_excluded_interfaces[*]} " == *" ${vantle_net_iface} "* ]] && continue
    vantle_net_rx='' vantle_net_tx=''
    { read -r vantle_net_rx < "${vantle_net_path}/statistics/rx_bytes"; } 2>/dev/null
    { read -r vantle_net_tx < "${vantle_net_path}/statistics/tx_bytes"; } 2>/dev/null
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
