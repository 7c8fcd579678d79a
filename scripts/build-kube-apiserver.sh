#!/usr/bin/env bash
# Builds the distribution's kube-apiserver from its source package, offline with
# the distribution's Go, once per machine: the Kubernetes tests run it as their
# real peer. The binary is kept outside the clone, keyed by the source
# package's version, so every clone and every later run reuses it:
#   ${TVX_PEER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tvx-test-peers}/kube-apiserver-<version>/kube-apiserver
# Idempotent: when the binary is there it builds nothing and touches no network.
# Prints the binary's path as its last line.
set -euo pipefail
steps_tag=build-kube-apiserver.sh
source "$(dirname "$0")/steps.sh"
source "$(dirname "$0")/kube-source.sh"
kube_source_version

target_dir=$cache/kube-apiserver-$version
binary=$target_dir/kube-apiserver
if [[ -x $binary ]]; then
  echo "$steps_tag: kube-apiserver $version is cached"
  echo "$binary"
  exit 0
fi

kube_source_tools

mkdir -p "$cache"
# The work folder is beside the cache entry, so the finished binary is renamed
# into place on the same file system; Go's caches are in it too, so each build
# is a cold one and leaves nothing behind.
work=$(mktemp -d "$cache/.kube-apiserver-$version.build.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT

kube_source_fetch "$work"

# GOFLAGS is folded into the build tags by the build's own scripts, so it must
# not reach them; the module proxy is never asked (everything is vendored).
build() {
  cd "$src"
  env -u GOFLAGS GOCACHE="$work/go-cache" GOPATH="$work/go-path" GOPROXY=off GO111MODULE=on \
    GOMAXPROCS="$(nproc)" make WHAT=cmd/kube-apiserver
}
step "building kube-apiserver $version on $(nproc) cores (about 15 minutes on 4)" build

built=$(find "$src/_output" -type f -name kube-apiserver -perm -u+x | head -n 1)
[[ -n $built ]] || {
  echo "$steps_tag: the build left no kube-apiserver under $src/_output" >&2
  exit 1
}
mkdir -p "$target_dir"
mv "$built" "$target_dir/.kube-apiserver.new"
mv "$target_dir/.kube-apiserver.new" "$binary"
echo "$steps_tag: kube-apiserver $version built"
echo "$binary"
