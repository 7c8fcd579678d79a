#!/usr/bin/env bash
# Installs what is missing and builds the optimised programs (linkprobe, benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTVX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
