#!/usr/bin/env bash
# Instructions per call of each compiled filter's run beside its hand-written
# anchor, under callgrind (a shared machine has no steady clock): each
# benchmark is profiled inside the one function it calls per iteration, and
# that function's instructions are divided by its calls.
#   bench/inspection_filters/filter_instructions.sh [build directory]
# (build/release by default)
set -euo pipefail
build=${1:-build/release}
# shellcheck source=../callgrind_per_call.sh
source "$(dirname "$0")/../callgrind_per_call.sh"

# Instructions per call of function f in program's run of benchmark filter.
per_call() {
	callgrind_per_call "$build/bench/${1%_bench}/$1" "$2" "$3" "$out"
}

# pair name program filter_benchmark anchor_benchmark anchor_function
pair() {
	local name=$1 program=$2 filtered=$3 anchor=$4 f=$5
	local a b
	a=$(per_call "$program" "^$filtered\$" gen_event_filter::run)
	b=$(per_call "$program" "^$anchor\$" "$f")
	echo "$name filter $a anchor $b ratio $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
}

pair port_in_list inspection_filters_bench bm_port_in_list bm_unordered_set_count listed
pair pmatch inspection_filters_bench bm_pmatch_directories bm_component_prefix_tests under_any
pair name_and_type inspection_fields_bench bm_filter_name_and_type bm_hand_name_and_type \
	name_and_type_by_hand
pair user_and_group inspection_fields_bench bm_filter_user_and_group bm_hand_user_and_group \
	user_and_group_by_hand
pair net_or_ports inspection_descriptor_fields_bench bm_filter_net_or_ports bm_tuple_anchor \
	tuple_passes
pair proc_name_fd_name pipeline_bench filter/compiled_proc_name_fd_name \
	filter/anchor_hand_written_predicate hand_written
pair net_or_ports_from_event inspection_descriptor_fields_bench bm_filter_net_or_ports \
	bm_event_tuple_anchor event_tuple_passes
