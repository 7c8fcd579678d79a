#!/usr/bin/env bash
# Installs every Debian package the build, the tests and their peers need.
# Idempotent: when everything is present it touches neither the network nor apt.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libprotobuf-dev protobuf-compiler
  libgrpc++-dev protobuf-compiler-grpc
  libpoco-dev libssl-dev libyaml-cpp-dev libjsoncpp-dev nlohmann-json3-dev
  libtbb-dev libgoogle-perftools-dev libc-ares-dev libjq-dev libonig-dev
  libluajit-5.1-dev libcurl4-openssl-dev zlib1g-dev libhttp-parser-dev
  libb2-dev libb64-dev libelf-dev libboost-dev uthash-dev
  # test peers
  openssl tinyproxy stunnel4 iproute2 curl python3 postgresql prometheus-node-exporter
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# tinyproxy's package starts a system-wide daemon; tests start their own.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet tinyproxy 2>/dev/null; then
  systemctl stop tinyproxy || true
fi

# So does the node exporter's; the scraping tests start their own on a free port.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet prometheus-node-exporter 2>/dev/null; then
  systemctl stop prometheus-node-exporter || true
fi
