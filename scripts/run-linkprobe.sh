#!/usr/bin/env bash
# Builds linkprobe and the test collector, starts the collector on a free
# loopback port, runs linkprobe against it and stops the collector again.
#   scripts/run-linkprobe.sh          plain TCP
#   scripts/run-linkprobe.sh --tls    TLS, verified against a CA made on the spot
# Further arguments are passed to linkprobe (for example -v).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TVX_DEMO_BUILD:-build/demo}

tls=0
if [[ ${1:-} == --tls ]]; then
  tls=1
  shift
fi

work=$(mktemp -d)
collector_pid=
cleanup() {
  if [[ -n $collector_pid ]]; then
    kill "$collector_pid" 2>/dev/null || true
    wait "$collector_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

steps_tag=run-linkprobe.sh
source scripts/steps.sh
source scripts/ccache-env.sh
bash scripts/install-deps.sh
step "configuring the build in $build" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=ON -DTVX_BUILD_BENCH=OFF
build_step "building linkprobe and the test collector" \
  cmake --build "$build" -j "${TVX_JOBS:-$(nproc)}" --target linkprobe test_collector

collector_args=()
linkprobe_args=()
if ((tls)); then
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj /CN=demo-ca \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
  openssl req -new -newkey rsa:2048 -nodes -subj /CN=localhost \
    -keyout "$work/leaf.key" -out "$work/leaf.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$work/leaf.ext"
  openssl x509 -req -sha256 -days 1 -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -extfile "$work/leaf.ext" -out "$work/leaf.pem" 2>/dev/null
  collector_args=(--tls "$work/leaf.pem" "$work/leaf.key")
  linkprobe_args=(-c localhost --cert "$work/ca.pem")
else
  linkprobe_args=(-c 127.0.0.1 --nossl)
fi

"$build/userspace/linkprobe/test/e2e/test_collector" "${collector_args[@]}" >"$work/port" &
collector_pid=$!
for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  sleep 0.05
done
port=$(head -n1 "$work/port")

"$build/userspace/linkprobe/linkprobe" "${linkprobe_args[@]}" -p "$port" "$@"
