#!/usr/bin/env bash
# Instructions per byte of an HTTP socket's buffers through the HTTP parser,
# beside a memchr pass over the same bytes, under callgrind, per shape at
# 1x, 4x and 16x; then the time per byte of both from one plain run.
#   bench/http_request_parsing/http_instructions.sh [build directory]
set -euo pipefail
build=${1:-build/release}
program=$build/bench/http_request_parsing/http_socket_buffers_bench
source "$(dirname "$0")/../callgrind_per_call.sh"

printf '%-13s %3s %7s %12s %12s\n' shape x bytes parser/byte memchr/byte
for shape in 0 1 2; do
	for x in 1 4 16; do
		args="shape:$shape/x:$x\$"
		parse=$(callgrind_per_call "$program" "^parse/$args" feed_buffers "$out")
		label=$(awk '/^parse\// { print $NF; exit }' "$out/log")
		anchor=$(callgrind_per_call "$program" "^anchor_memchr/$args" memchr_buffers "$out")
		awk -v l="$label" -v x="$x" -v p="$parse" -v a="$anchor" 'BEGIN {
			split(l, f, ":"); s = f[1]; b = f[2]
			printf "%-13s %3d %7d %12.2f %12.2f\n", s, x, b, p / b, a / b }'
	done
done

echo "== time (one run, shared machine: a second figure only)"
taskset -c 2-7 "$program" --benchmark_min_time=0.2 2>/dev/null |
	awk '/^(parse|anchor)/ { printf "%-32s %10s %s  %s\n", $1, $2, $3, $NF }'
