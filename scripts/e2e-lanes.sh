#!/usr/bin/env bash
# Runs end-to-end test files side by side in lanes, so that their waits in
# real time overlap (one file waits minutes on purpose). Each lane has what
# one file at a time needs to itself: an X display (windows and keyboard
# focus are per display; an accessibility bus is found through its display)
# and a private PostgreSQL server (TL2_PG_*). The lanes take the files from
# one queue, longest first. Each file's output is printed whole once the file
# ends, after a line naming the file; the summaries of node's runs
# ("# pass N", "# fail N") stay in it. The exit status is 1 when a file failed.
#   scripts/e2e-lanes.sh [--lanes N] [--first-display N] FILE...
# The lanes' displays are the first free numbers from --first-display on
# (97 unless told). Everything a lane starts is stopped when the run ends.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

lanes=3
first_display=97
while [ $# -gt 0 ]; do
  case $1 in
    --lanes) lanes=${2:?--lanes takes a number}; shift 2 ;;
    --first-display) first_display=${2:?--first-display takes a number}; shift 2 ;;
    *) break ;;
  esac
done
[[ "$lanes" =~ ^[1-9][0-9]*$ && "$first_display" =~ ^[0-9]+$ ]] || { echo "e2e-lanes: numbers expected" >&2; exit 2; }
[ $# -gt 0 ] || { echo "e2e-lanes: no test files" >&2; exit 2; }

# Seconds each file took when last measured (in three lanes): only their order matters. A file
# not listed counts as long, so that a new slow file does not end the run alone.
declare -A seconds=(
  [late-plug.test.js]=142 [print-sheets.test.js]=140 [accessibility.test.js]=139
  [signal-saves.test.js]=75 [central-db.test.js]=63 [central-browse.test.js]=52
  [save-overwrite.test.js]=40 [technician-day.test.js]=38 [close-saves.test.js]=25
  [deep-store.test.js]=16 [device-access.test.js]=14 [close-unsaved.test.js]=13
  [long-note.test.js]=11 [shell.test.js]=11 [viewer-desk.test.js]=40 [tool-register.test.js]=20
)
mapfile -t queue < <(for f in "$@"; do echo "${seconds[$(basename "$f")]:-999} $f"; done | sort -k1,1nr -k2 | cut -d' ' -f2)

work=$(mktemp -d /tmp/tl2-e2e-lanes.XXXXXX)
xvfb_pids=()
lane_pids=()
stop_all() {
  local f
  for p in "${lane_pids[@]}"; do kill "$p" 2>/dev/null; done
  # A lane's test run is a process group of its own (setsid): a run cut
  # short leaves none of its programs behind.
  for f in "$work"/*.pgid; do [ -e "$f" ] && kill -TERM -- "-$(cat "$f")" 2>/dev/null; done
  for f in "$work"/*.pg; do [ -s "$f" ] && tests/central/pg-private.sh stop "$(cat "$f")"; done
  for p in "${xvfb_pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Whether display :$1 is served by the Xvfb of pid $2 (its lock names it).
display_of() {
  [ "$({ tr -d ' ' <"/tmp/.X$1-lock"; } 2>/dev/null)" = "$2" ] && DISPLAY=:$1 xdpyinfo >/dev/null 2>&1
}
alive() { [ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# Starts Xvfb on the first free display from $1 on; sets display and display_pid.
start_display() {
  local n pid
  for ((n = $1; n < $1 + 200; n++)); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      display_of "$n" "$pid" && { display=$n; display_pid=$pid; return 0; }
      alive "$pid" || break # another server took the number meanwhile
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  echo "e2e-lanes: no free X display from :$1 on" >&2
  return 1
}

# The servers start side by side (each makes its keys first) while the displays start.
pg_starts=()
for ((lane = 0; lane < lanes; lane++)); do
  tests/central/pg-private.sh start >"$work/lane$lane.pg" &
  pg_starts+=($!)
done
displays=()
next=$first_display
for ((lane = 0; lane < lanes; lane++)); do
  start_display "$next" || exit 1
  xvfb_pids+=("$display_pid")
  displays+=("$display")
  next=$((display + 1))
done
for p in "${pg_starts[@]}"; do wait "$p" || exit 1; done

echo 0 >"$work/next"
# The next file of the queue, or nothing once it is empty.
take() {
  local i
  i=$(flock "$work/next" sh -c 'i=$(cat "$1"); echo $((i + 1)) >"$1"; echo "$i"' sh "$work/next")
  [ "$i" -lt ${#queue[@]} ] && echo "${queue[$i]}"
}

run_lane() {
  local lane=$1 file out started status
  export DISPLAY=:${displays[$lane]}
  set -a
  . "$(cat "$work/lane$lane.pg")/env"
  set +a
  while file=$(take); do
    out="$work/$(basename "$file").out"
    started=$SECONDS
    setsid --wait sh -c 'echo $$ >"$1"; shift; exec node --test "$@"' sh "$work/lane$lane.pgid" "$file" >"$out" 2>&1
    status=$?
    rm -f "$work/lane$lane.pgid"
    echo "$file $((SECONDS - started)) $status ${displays[$lane]}" >>"$work/times"
    flock "$work/next" sh -c 'printf "\n-- %s (display :%s, %s s)\n" "$2" "$3" "$4"; cat "$1"' sh "$out" "$file" "${displays[$lane]}" "$((SECONDS - started))"
    [ "$status" -eq 0 ] || touch "$work/failed"
  done
}

started=$SECONDS
echo "e2e-lanes: ${#queue[@]} files in $lanes lanes on displays ${displays[*]/#/:}"
for ((lane = 0; lane < lanes; lane++)); do
  run_lane "$lane" &
  lane_pids+=($!)
done
wait "${lane_pids[@]}"
echo
echo "e2e-lanes: the files' times (s), longest first; all of them in $((SECONDS - started)) s:"
sort -k2,2nr "$work/times" | awk '{ sum += $2; printf "  %5d  %s%s (:%s)\n", $2, $1, $3 == 0 ? "" : " FAILED", $4 } END { printf "  %5d  one after another\n", sum }'
[ ! -e "$work/failed" ]
