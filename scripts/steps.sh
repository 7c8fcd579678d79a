# Step helpers the build scripts source. A step runs quietly into a log of its
# own and says in one line what it starts; a build or apt step also says how
# far it is every tenth of the way (or every minute, and when apt goes from
# downloading to installing); a failed step shows its output and names itself
# in one line. The caller sets steps_tag to its own name.
#   step <what> <command...>
#   build_step <what> <command...>    a Ninja build, whose lines begin "[done/total]"
#   apt_step <what> <command...>      apt-get with -o APT::Status-Fd=1, whose status
#                                     lines give its download and installation progress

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
  progress_step steps_ninja_line "$@"
}

apt_step() {
  progress_step steps_apt_line "$@"
}

# progress_step <line parser> <what> <command...>: the parser sets phase, text and
# percent from one line of the command's output and fails for a line that tells
# nothing of its progress.
progress_step() {
  local parse=$1 what=$2 log rc=0
  shift 2
  log=$(mktemp)
  echo "$steps_tag: $what"
  { "$@" 2>&1 || echo $? >"$log.rc"; } | steps_progress "$parse" "$what" "$log"
  if [[ -e $log.rc ]]; then
    rc=$(<"$log.rc")
    rm -f "$log.rc"
  fi
  steps_finish "$what" "$log" "$rc" "$@"
}

# A line every tenth of the way or every minute, and at once when a later phase begins.
steps_progress() {
  local parse=$1 what=$2 log=$3 line shown=0 since=$SECONDS phase= percent text last=
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    "$parse" "$line" || continue
    if [[ $phase != "$last" ]]; then
      [[ -z $last ]] || shown=-10
      last=$phase
    fi
    if ((percent >= shown + 10 || SECONDS - since >= 60)); then
      echo "$steps_tag: $what: $text ($percent %)"
      shown=$percent
      since=$SECONDS
    fi
  done
}

steps_ninja_line() {
  [[ $1 =~ ^\[([0-9]+)/([0-9]+)\] ]] || return 1
  phase=build
  percent=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
  text="${BASH_REMATCH[1]} of ${BASH_REMATCH[2]}"
}

# apt's status lines: "dlstatus:<item>:<percent>:<text>" while it downloads,
# "pmstatus:<package>[:<arch>]:<percent>:<text>" while it installs. Its text
# is cut so that no line grows long.
steps_apt_line() {
  if [[ $1 =~ ^dlstatus:[0-9]+:([0-9]+)(\.[0-9]*)?:(.*)$ ]]; then
    phase=download
    percent=${BASH_REMATCH[1]}
    text=${BASH_REMATCH[3]}
  elif [[ $1 =~ ^pmstatus:[a-z0-9+.-]+(:[a-z0-9-]+)?:([0-9]+)(\.[0-9]*)?:(.*)$ ]]; then
    phase=install
    percent=${BASH_REMATCH[2]}
    text=${BASH_REMATCH[4]}
  else
    return 1
  fi
  text=${text//[[:cntrl:]]/ }
  ((${#text} <= 48)) || text="${text:0:45}..."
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
