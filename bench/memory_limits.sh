#!/bin/bash
# Runs knight7 under one memory limit and prints one line: the limit, the
# command, its outcome (the last line of standard error, or the totals'
# steps), wall and processor time, peak resident memory, the cgroup's peak
# (cache included) and the exit status.
#
#   bench/memory_limits.sh BINARY LIMIT ARGS...
#
# LIMIT is `v:1G` (ulimit -v), `d:512M` (ulimit -d), `cg:768M` (a v1 memory
# cgroup of that limit made below the caller's own, removed afterwards;
# needs root and a cgroup v1 memory hierarchy) or `none`. Example:
#
#   bench/memory_limits.sh build/knight7 cg:768M a2 1 --no-wait
set -u
binary=$(realpath "$1") limit=$2
shift 2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

bytes() {
    local n=${1%[KMG]}
    case $1 in
    *K) echo $((n << 10)) ;;
    *M) echo $((n << 20)) ;;
    *G) echo $((n << 30)) ;;
    *) echo "$n" ;;
    esac
}

kind=${limit%%:*} size=${limit#*:}
group=
case $kind in
v) prefix="ulimit -v $(($(bytes "$size") >> 10));" ;;
d) prefix="ulimit -d $(($(bytes "$size") >> 10));" ;;
cg)
    parent=/sys/fs/cgroup/memory$(sed -n 's/^[0-9]*:memory:\(.*\)$/\1/p' /proc/self/cgroup)
    group=$parent/k7lim-$$
    mkdir "$group" || exit 1
    bytes "$size" >"$group/memory.limit_in_bytes"
    if [ -e "$group/memory.memsw.limit_in_bytes" ] && [ -n "$(swapon --show 2>/dev/null)" ]; then
        bytes "$size" >"$group/memory.memsw.limit_in_bytes"
    fi
    prefix="echo \$\$ >$group/cgroup.procs;"
    ;;
*) prefix= ;;
esac

(cd "$out" && bash -c "$prefix exec /usr/bin/time -v -o $out/time \"\$@\" </dev/null >$out/stdout 2>$out/stderr" \
    knight7 "$binary" "$@")
status=$?
cgpeak=-
if [ -n "$group" ]; then
    cgpeak=$(($(cat "$group/memory.max_usage_in_bytes") >> 20))M
    rmdir "$group"
fi

wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$out/time")
user=$(sed -n 's/.*User time (seconds): //p' "$out/time")
sys=$(sed -n 's/.*System time (seconds): //p' "$out/time")
rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out/time")
signal=$(sed -n 's/.*Command terminated by signal //p' "$out/time")
[ -n "$signal" ] && status="signal $signal"
outcome=$(grep -a 'knight7:' "$out/stderr" | tail -1)
[ -n "$signal" ] && [ -z "$outcome" ] && outcome="ended by signal $signal"
[ -z "$outcome" ] && outcome=$(tr -d '\r' <"$out/stdout" | grep -a -o '[0-9]\{8,\}$' | tail -1)
[ -z "$outcome" ] && outcome=$(tr -d '\r' <"$out/stdout" | grep -a -o '[0-9.]*e+0[0-9]*' | tail -1)
[ -z "$outcome" ] && outcome=$(tr -d '\r' <"$out/stdout" | tail -1)
printf '%-8s %-22s wall %-8s cpu %6.1f s  peak %5d MiB  cgroup %-6s status %-9s %s\n' "$limit" "$*" "$wall" \
    "$(echo "${user:-0} + ${sys:-0}" | bc)" $((${rss:-0} >> 10)) "$cgpeak" "$status" "$outcome"
