#!/usr/bin/env bash
# Builds the cluster benchmark's peer (bench/k8s_cluster/informers: client-go's
# shared informers) offline with the distribution's Go, against the client-go
# that the distribution's kubernetes source package vendors: the source
# build-kube-apiserver.sh builds the API server from. The binary is kept
# outside the clone, keyed by the source package's version and the program's
# own text, so every clone and every later run reuses it:
#   ${TVX_PEER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tvx-test-peers}/client-go-informers-<version>-<hash>/informers
# Idempotent: when the binary is there it builds nothing and touches no network.
# Prints the binary's path as its last line.
set -euo pipefail
steps_tag=build-client-go-peer.sh
source "$(dirname "$0")/steps.sh"
source "$(dirname "$0")/kube-source.sh"

program=$(cd "$(dirname "$0")/../bench/k8s_cluster/informers" && pwd)/main.go
kube_source_version
hash=$(sha256sum "$program" | cut -c1-12)

target_dir=$cache/client-go-informers-$version-$hash
binary=$target_dir/informers
if [[ -x $binary ]]; then
  echo "$steps_tag: the client-go peer of kubernetes $version is cached"
  echo "$binary"
  exit 0
fi

kube_source_tools

mkdir -p "$cache"
# Beside the cache entry, so the binary is renamed into place on the same file
# system; Go's caches are in it too, and go with it.
work=$(mktemp -d "$cache/.client-go-informers-$version.build.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT

kube_source_fetch "$work"

# A command inside the source's own tree, built as its build scripts build
# theirs: in GOPATH mode, through a GOPATH whose k8s.io/kubernetes is the tree,
# so that every import resolves to its vendor folder and the vendored client-go
# (the tree's go.mod does not satisfy module mode's checks of Go 1.19).
build() {
  mkdir -p "$src/cmd/tvx-informers" "$work/go-path/src/k8s.io"
  cp "$program" "$src/cmd/tvx-informers/main.go"
  ln -s "$src" "$work/go-path/src/k8s.io/kubernetes"
  cd "$work/go-path/src/k8s.io/kubernetes"
  env -u GOFLAGS GOCACHE="$work/go-cache" GOPATH="$work/go-path" GOPROXY=off GO111MODULE=off \
    CGO_ENABLED=0 go build -p "${TVX_PEER_JOBS:-$(nproc)}" -o "$work/informers" ./cmd/tvx-informers
}
step "building the client-go peer of kubernetes $version" build

mkdir -p "$target_dir"
mv "$work/informers" "$target_dir/.informers.new"
mv "$target_dir/.informers.new" "$binary"
echo "$steps_tag: the client-go peer of kubernetes $version built"
echo "$binary"
