# Step helpers the build scripts source. A step runs quietly into a log of its
# own and says in one line what it starts; a build step also says how far it
# is every tenth of the way (or every minute); a failed step shows its output
# and names itself in one line. The caller sets steps_tag to its own name.
#   step <what> <command...>
#   build_step <what> <command...>    a Ninja build, whose lines begin "[done/total]"

steps_tag=${steps_tag:-$(basename "$0")}

step() {
  local what=$1 log rc=0
  shift
  log=$(mktemp)
  echo "$steps_tag: $what"
  "$@" >"$log" 2>&1 || rc=$?
  steps_finish "$what" "$log" "$rc" "$@"
}

build_step() {
  local what=$1 log rc=0
  shift
  log=$(mktemp)
  echo "$steps_tag: $what"
  { "$@" 2>&1 || echo $? >"$log.rc"; } | steps_progress "$what" "$log"
  if [[ -e $log.rc ]]; then
    rc=$(<"$log.rc")
    rm -f "$log.rc"
  fi
  steps_finish "$what" "$log" "$rc" "$@"
}

steps_progress() {
  local what=$1 log=$2 line shown=0 since=$SECONDS percent
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    percent=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
    if ((percent >= shown + 10 || SECONDS - since >= 60)); then
      echo "$steps_tag: $what: ${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} ($percent %)"
      shown=$percent
      since=$SECONDS
    fi
  done
}

steps_finish() {
  local what=$1 log=$2 rc=$3
  shift 3
  if ((rc != 0)); then
    cat "$log" >&2
    rm -f "$log"
    echo "$steps_tag: $what failed (its output is above): $*" >&2
    exit 1
  fi
  rm -f "$log"
}
