#!/usr/bin/env bash
# Whole-process cost of linkprobe beside the openssl program, measured in
# pairs in one run so both sides see the same machine load; each figure is
# the median of the per-pair ratios (linkprobe time / openssl time).
#   1. a usage error:      linkprobe --bogus       beside  openssl version
#   2. a verified TLS check against the test collector:
#        linkprobe -c 127.0.0.1 -p PORT -s --verify --cert ca.pem
#        beside  openssl s_client -connect 127.0.0.1:PORT -CAfile ca.pem -verify_return_error
#
# Before the pairs, the dynamic loader's figures of each program's usage
# error (LD_DEBUG=statistics): shared objects loaded, symbol and relative
# relocations, and the loader's start-up time (median of PAIRS runs).
#
#   startup_pairs.sh [--baseline EARLIER_LINKPROBE] LINKPROBE TEST_COLLECTOR [PAIRS]
# LINKPROBE should come from a Release build; TEST_COLLECTOR serves both
# sides alike, so its build type does not favour either. With --baseline an
# earlier linkprobe (before a change) is measured in the same run as well.
set -euo pipefail

baseline=""
if [[ ${1:-} == --baseline ]]; then
	baseline=${2:?--baseline needs a program}
	shift 2
fi
if [[ $# -lt 2 ]]; then
	echo "usage: $0 [--baseline EARLIER_LINKPROBE] LINKPROBE TEST_COLLECTOR [PAIRS]" >&2
	exit 2
fi
linkprobe=$1
collector=$2
pairs=${3:-41}

work=$(mktemp -d)
collector_pid=""
cleanup() {
	if [[ -n $collector_pid ]]; then
		kill "$collector_pid" 2>/dev/null || true
		wait "$collector_pid" 2>/dev/null || true
	fi
	rm -rf "$work"
}
trap cleanup EXIT

# A CA and a server certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=bench ca" \
	-keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
	-keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
	-CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

"$collector" --tls "$work/server.pem" "$work/server.key" >"$work/port" &
collector_pid=$!
for _ in $(seq 100); do
	[[ -s $work/port ]] && break
	sleep 0.05
done
port=$(head -n1 "$work/port")
if [[ -z $port ]]; then
	echo "the test collector did not start" >&2
	exit 1
fi

# Microseconds taken by one run of the command; its output is dropped.
run_us() {
	local start end
	start=${EPOCHREALTIME/./}
	"$@" </dev/null >/dev/null 2>&1 || true
	end=${EPOCHREALTIME/./}
	echo $((end - start))
}

# Both sides must do what they are timed for before anything is timed.
for program in "$linkprobe" $baseline; do
	if ! "$program" -c 127.0.0.1 -p "$port" -s --verify --cert "$work/ca.pem" </dev/null \
		>"$work/check.out" 2>&1; then
		echo "$program: the verified TLS check failed:" >&2
		cat "$work/check.out" >&2
		exit 1
	fi
done
if ! openssl s_client -connect "127.0.0.1:$port" -CAfile "$work/ca.pem" \
	-verify_return_error </dev/null >"$work/check.out" 2>&1; then
	echo "openssl s_client's verified check failed:" >&2
	cat "$work/check.out" >&2
	exit 1
fi

median() {
	sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# Prints: median linkprobe us, median openssl us, median of per-pair ratios.
measure() {
	local name=$1
	shift
	local -a left right
	local split=0
	for arg in "$@"; do
		if [[ $arg == "--" ]]; then
			split=1
		elif [[ $split -eq 0 ]]; then
			left+=("$arg")
		else
			right+=("$arg")
		fi
	done
	local a b
	: >"$work/a"
	: >"$work/b"
	: >"$work/r"
	for i in $(seq "$pairs"); do
		# Alternate which side goes first, so neither always runs warm.
		if ((i % 2)); then
			a=$(run_us "${left[@]}")
			b=$(run_us "${right[@]}")
		else
			b=$(run_us "${right[@]}")
			a=$(run_us "${left[@]}")
		fi
		echo "$a" >>"$work/a"
		echo "$b" >>"$work/b"
		awk -v a="$a" -v b="$b" 'BEGIN {printf "%.4f\n", a / b}' >>"$work/r"
	done
	printf '%-22s linkprobe %8.0f us   openssl %8.0f us   ratio (median of %d pairs) %.2f\n' \
		"$name" "$(median <"$work/a")" "$(median <"$work/b")" "$pairs" "$(median <"$work/r")"
}

# The loader's figures of one command: objects, relocations, median cycles.
loader_figures() {
	local name=$1
	shift
	local objects
	objects=$(LD_TRACE_LOADED_OBJECTS=1 "$1" | grep -cv 'linux-vdso')
	: >"$work/cycles"
	for _ in $(seq "$pairs"); do
		rm -f "$work"/ld.*
		LD_DEBUG=statistics LD_DEBUG_OUTPUT="$work/ld" "$@" </dev/null >/dev/null 2>&1 || true
		awk '/total startup time in dynamic loader/ {print $(NF - 1)}' "$work"/ld.* >>"$work/cycles"
	done
	# The figures of the last run; they do not vary from run to run.
	local symbolic relative
	symbolic=$(awk '/final number of relocations:/ {print $NF}' "$work"/ld.*)
	relative=$(awk '/number of relative relocations:/ {print $NF}' "$work"/ld.*)
	printf '%-22s objects %4d   relocations %6d symbolic %7d relative   loader %9.0f cycles\n' \
		"$name" "$objects" "$symbolic" "$relative" "$(median <"$work/cycles")"
}

loader_figures "openssl version" openssl version
loader_figures "linkprobe --bogus" "$linkprobe" --bogus
if [[ -n $baseline ]]; then
	loader_figures "baseline --bogus" "$baseline" --bogus
fi

measure "usage error" "$linkprobe" --bogus -- openssl version
measure "TLS check" "$linkprobe" -c 127.0.0.1 -p "$port" -s --verify --cert "$work/ca.pem" \
	-- openssl s_client -connect "127.0.0.1:$port" -CAfile "$work/ca.pem" -verify_return_error
if [[ -n $baseline ]]; then
	measure "baseline usage error" "$baseline" --bogus -- openssl version
	measure "baseline TLS check" "$baseline" -c 127.0.0.1 -p "$port" -s --verify --cert "$work/ca.pem" \
		-- openssl s_client -connect "127.0.0.1:$port" -CAfile "$work/ca.pem" -verify_return_error
fi
