#!/usr/bin/env bash
# Instructions of the inspector's import of a file of state alone, per thread
# and per descriptor, beside the capture library's own read of the same file
# (its open), at 3,125, 12,500 and 50,000 threads of 20 descriptors each,
# under callgrind: the thread's import alone, and the open's whole state step
# with the table walk and the links between threads; per descriptor is the
# difference between the files with and without descriptors. Also the clone
# and execve exit handlers per call beside the least-state consumer's clone
# exit and its whole apply per event, on the loop's files at 1x, 4x and 16x
# the base thread count.
#   bench/pipeline/state_instructions.sh [build directory]
set -euo pipefail
build=${1:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

source "$(dirname "$0")/callgrind_profile.sh"

# The calls of a function of the last profile, from its one caller.
calls() {
	callgrind_annotate --tree=caller --inclusive=yes --threshold=100 "$out/cg" 2>/dev/null |
		awk -v f=":$1(" 'index($0, "< ") && index($0, f) == 0 { last = $0 }
			!done && index($0, "*  ") && index($0, f) { if (match(last, /\(([0-9,]+)x\)/)) {
				n = substr(last, RSTART + 1, RLENGTH - 3); gsub(",", "", n); print n; done = 1 } }'
}

for threads in 3125 12500 50000; do
	echo "== threads:$threads"
	declare -A import=() init=() anchor=()
	for fds in 0 1; do
		profile pipeline_bench "^open/import/threads:$threads/fds:$fds/" import_thread_cb
		import[$fds]=$(inclusive import_thread_cb)
		# The whole state step of the open: the table walk and the links.
		profile pipeline_bench "^open/import/threads:$threads/fds:$fds/" trovi::init
		init[$fds]=$(inclusive trovi::init)
		profile pipeline_bench "^open/anchor_morv_open/threads:$threads/fds:$fds/" morv_open_offline
		anchor[$fds]=$(inclusive morv_open_offline)
	done
	awk -v t="$threads" -v i0="${import[0]}" -v i1="${import[1]}" -v a0="${anchor[0]}" \
		-v a1="${anchor[1]}" -v n0="${init[0]}" -v n1="${init[1]}" 'BEGIN {
		printf "import per thread %.0f, per descriptor %.0f\n", i0 / t, (i1 - i0) / (t * 20)
		printf "open state step per thread %.0f, per descriptor %.0f\n", n0 / t, (n1 - n0) / (t * 20)
		printf "capture read per thread %.0f, per descriptor %.0f\n", a0 / t, (a1 - a0) / (t * 20) }'
done

for x in 1 4 16; do
	echo "== threads_x:$x"
	profile pipeline_bench "^loop/(next|least_state)/events_x:4/threads_x:$x/" \
		trovi_parser::parse_clone_exit trovi_parser::parse_execve_exit least_state::clone_exit
	for f in trovi_parser::parse_clone_exit trovi_parser::parse_execve_exit least_state::clone_exit; do
		awk -v f="$f" -v i="$(inclusive "$f")" -v c="$(calls "$f")" \
			'BEGIN { printf "%s per call %.0f (%d calls)\n", f, i / c, c }'
	done
	profile pipeline_bench "^loop/least_state/events_x:4/threads_x:$x/" least_state::apply
	awk -v i="$(inclusive least_state::apply)" -v c="$(calls least_state::apply)" \
		'BEGIN { printf "least_state::apply per event %.0f (%d events)\n", i / c, c }'
done
