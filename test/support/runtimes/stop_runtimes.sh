#!/bin/sh
# Stops what the real-runtime tests started in their directory and removes it:
# the containers through each runtime's own client first, then each daemon by
# the pid recorded when the test program started it, then what the runtimes
# left there (shims and monitors, whose command lines name the directory), then
# the mounts under it. Every step is bounded.
# With "wait" it first waits for its standard input to close: the keeper the
# test program starts, which cleans up also when the program crashes.
set -u
dir=$1
case $(basename "$dir") in
tvx-runtimes.??????) ;;
*)
  echo "stop_runtimes.sh: not a runtime directory: $dir" >&2
  exit 2
  ;;
esac
[ "${2:-}" = wait ] && cat >/dev/null
[ -d "$dir" ] || exit 0

bounded() { timeout -k 5 "$@" >/dev/null 2>&1; }
# Alive and not yet reaped: a zombie waits for its parent, the test program.
alive() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
# The start time of a process (field 22 of its stat line; the command name,
# field 2, may hold blanks and parentheses).
start_time() {
  line=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  set -- ${line##*) }
  [ $# -ge 20 ] && echo "${20}"
}
# Signalled only while the pid still belongs to the process that was recorded:
# a daemon that died and was reaped leaves a number the system may give to
# another program.
stop_recorded() {
  file=$dir/pids/$1
  [ -f "$file" ] || return 0
  read -r pid started <"$file"
  case $pid in '' | *[!0-9]*) pid=0 ;; esac
  case ${started:-} in '' | *[!0-9]*) pid=0 ;; esac
  if [ "$pid" -gt 1 ] && alive "$pid" && [ "$(start_time "$pid")" = "$started" ]; then
    kill -TERM "$pid" 2>/dev/null
    tries=0
    while alive "$pid" && [ $tries -lt 300 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$file"
}

if [ -x "$dir/docker/cli" ]; then
  ids=$(timeout 20 "$dir/docker/cli" ps -aq 2>/dev/null)
  [ -n "$ids" ] && bounded 60 "$dir/docker/cli" rm -f $ids
fi
stop_recorded dockerd

if [ -x "$dir/podman/cli" ]; then
  bounded 60 "$dir/podman/cli" rm -af -t 0
fi
stop_recorded podman

if [ -x "$dir/containerd/cli" ]; then
  tasks=$(timeout 20 "$dir/containerd/cli" tasks ls -q 2>/dev/null)
  for task in $tasks; do bounded 20 "$dir/containerd/cli" tasks kill -s KILL "$task"; done
  for task in $tasks; do bounded 20 "$dir/containerd/cli" tasks rm -f "$task"; done
fi
stop_recorded containerd

# A nested container first: its cgroups lie inside its outer container's.
for config in $(grep -l '^lxc.cgroup.dir.container' "$dir"/lxc/*/config 2>/dev/null) \
  "$dir"/lxc/*/config; do
  [ -f "$config" ] || continue
  bounded 30 lxc-stop -P "$dir/lxc" -n "$(basename "$(dirname "$config")")" -k
done

stop_recorded registry
for file in "$dir"/pids/*; do
  [ -f "$file" ] && stop_recorded "$(basename "$file")"
done

for proc in /proc/[0-9]*; do
  pid=${proc#/proc/}
  [ "$pid" = $$ ] && continue
  if { tr '\0' ' ' <"$proc/cmdline"; } 2>/dev/null | grep -qF "$dir/"; then
    kill -KILL "$pid" 2>/dev/null
  fi
done

awk -v d="$dir/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r |
  while read -r mount; do umount -l "$mount" 2>/dev/null; done
# The pods' cgroups are named after the directory (containerd_cri.cpp); the
# runtimes remove those of their containers themselves.
find /sys/fs/cgroup -maxdepth 6 -depth -type d -path "*/kubepods/besteffort/pod${dir##*.}*" \
  -exec rmdir {} \; 2>/dev/null
rm -rf "$dir"
