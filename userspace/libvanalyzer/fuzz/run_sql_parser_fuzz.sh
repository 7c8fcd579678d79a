#!/bin/bash
# Builds the SQL scanner's libFuzzer target with clang under the address and
# undefined-behaviour sanitizers and runs it for a while, seeded with a few
# statements.
#   run_sql_parser_fuzz.sh [seconds] [work directory]
set -euo pipefail
seconds=${1:-60}
work=${2:-/tmp/sql_parser_fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$here/../src
mkdir -p "$work/corpus"
seeds=(
	"SELECT a, (SELECT max(x) FROM t3) FROM t1 WHERE a IN (SELECT b FROM t2)"
	"SELECT * FROM (t1, t2) JOIN \`t3\` USING (id) UNION SELECT * FROM db.t4"
	"INSERT INTO t1 (a, b) SELECT * FROM t2"
	"UPDATE t1 JOIN t2 ON t1.id = t2.id SET t1.x = 1"
	"DELETE FROM t1 WHERE id = 3 GROUP BY a HAVING (SELECT 1 FROM t7) EXCEPT SELECT 2"
)
for i in "${!seeds[@]}"; do
	printf '%s' "${seeds[$i]}" >"$work/corpus/seed_$i"
done
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
	-I"$src" "$src"/protocols/sql/trovi_sql_parser.cpp "$src"/protocols/sql/sql_statement_types.cpp \
	"$here/sql_parser_fuzz.cpp" -o "$work/sql_parser_fuzz"
[ "${TVX_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0
"$work/sql_parser_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
	"$work/corpus"
