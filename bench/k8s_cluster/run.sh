#!/usr/bin/env bash
# This project's Kubernetes client beside client-go's informers, against a
# real kube-apiserver and etcd on loopback, at the pod counts given (2,500,
# 10,000 and 40,000 when none is), one fresh cluster for each:
#   bench/k8s_cluster/run.sh [pods...] [driver options: --rounds=3 --churn=5000
#       --churn-rate=250 --sync-timeout=300 --step-ms=1000]
# Builds what is missing (the API server and the client-go peer into the peer
# cache, the optimised benchmark into build/release) and prints the table; the
# clients' logs are in build/release/bench/k8s_cluster/logs.
set -euo pipefail
steps_tag=k8s_cluster/run.sh
cd "$(dirname "$0")/../.."
source scripts/steps.sh

build=build/release
apiserver=$(bash scripts/build-kube-apiserver.sh | tail -n 1)
peer=$(bash scripts/build-client-go-peer.sh | tail -n 1)
if [[ ! -f $build/CMakeCache.txt ]]; then
  step "configuring $build" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTVX_BUILD_TESTS=OFF -DTVX_BUILD_BENCH=ON
fi
build_step "building k8s_cluster_bench" cmake --build "$build" -j "${TVX_JOBS:-$(nproc)}" \
  --target k8s_cluster_bench

args=("$@")
counts=0
for arg in "$@"; do
  [[ $arg == -* ]] || counts=$((counts + 1))
done
((counts > 0)) || args+=(2500 10000 40000)

logs=$build/bench/k8s_cluster/logs
rm -rf "$logs"
mkdir -p "$logs"
TVX_KUBE_APISERVER=$apiserver "$build/bench/k8s_cluster/k8s_cluster_bench" \
  --peer="$peer" --logs="$logs" "${args[@]}"
