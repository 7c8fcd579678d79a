#!/usr/bin/env bash
# Installs every Debian package the build, the tests and their peers need, and
# leaves none of their services running or enabled: the tests start their own
# instances (temporary directory, free port) and stop them by pid.
# Idempotent: when everything is present it touches neither the network nor apt.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache lld pkg-config clang-format
  # the test build's compiler and its sanitizer runtimes (also the fuzz build's)
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libprotobuf-dev protobuf-compiler
  libgrpc++-dev protobuf-compiler-grpc
  libpoco-dev libssl-dev libyaml-cpp-dev libjsoncpp-dev nlohmann-json3-dev
  libtbb-dev libgoogle-perftools-dev libc-ares-dev libjq-dev libonig-dev
  libluajit-5.1-dev libcurl4-openssl-dev zlib1g-dev libhttp-parser-dev
  libb2-dev libb64-dev libelf-dev libboost-dev uthash-dev
  # the static archives the default build links (cmake/static_dependencies.cmake)
  libgrpc-dev libabsl-dev libre2-dev
  # test peers
  openssl tinyproxy stunnel4 iproute2 curl python3 postgresql prometheus-node-exporter
  mariadb-server mariadb-client
  # container runtimes the engines' tests start themselves, and what their
  # images and containers are made of
  docker.io containerd runc podman lxc busybox-static docker-registry
  # what scripts/build-kube-apiserver.sh builds the API server from, and its store
  golang-go golang-github-modern-go-reflect2-dev dpkg-dev etcd-server
)
# The services those packages install (init scripts and systemd units).
services=(postgresql mariadb tinyproxy stunnel4 prometheus-node-exporter
  docker docker.socket containerd docker-registry podman podman.socket podman-restart
  podman-auto-update podman-auto-update.timer lxc lxc-net lxc-monitord etcd)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if ((${#missing[@]})); then
  # invoke-rc.d asks this policy before a package starts its service: 101
  # refuses, so an init system starts nothing during the installation.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  export DEBIAN_FRONTEND=noninteractive
  # The package manager's own lines (the policy's "denied execution of start"
  # among them) are shown only when a step fails; its status lines on
  # standard output say how far it is.
  steps_tag=install-deps.sh
  source "$(dirname "$0")/steps.sh"
  status=(-o APT::Status-Fd=1)
  apt_step "updating the package lists" "${sudo_cmd[@]}" apt-get "${status[@]}" update -qq
  apt_step "installing ${#missing[@]} packages" \
    "${sudo_cmd[@]}" apt-get "${status[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# Also what an earlier installation left: stop each service and take it out of
# the boot sequence, asking for root only when there is something to change.
# A failure here does not stop the build; it is named.
quiet() {
  "${sudo_cmd[@]}" "$@" >/dev/null 2>&1 || echo "install-deps.sh: could not run: $*" >&2
}
systemd_runs=0
[[ -d /run/systemd/system ]] && systemd_runs=1
for s in "${services[@]}"; do
  if ((systemd_runs)); then
    if systemctl is-active --quiet "$s" 2>/dev/null; then
      quiet systemctl stop "$s"
    fi
  elif [[ -x /etc/init.d/$s ]] && "/etc/init.d/$s" status >/dev/null 2>&1; then
    quiet "/etc/init.d/$s" stop
  fi
  if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled --quiet "$s" 2>/dev/null; then
    # Also takes a plain init script's start links away (systemd-sysv-install).
    quiet systemctl disable "$s"
  fi
  if [[ -x /etc/init.d/$s ]] && compgen -G "/etc/rc[2-5].d/S??$s" >/dev/null; then
    quiet update-rc.d "$s" disable
  fi
done
