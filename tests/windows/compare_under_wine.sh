#!/usr/bin/env bash
# Runs the Linux build and the Windows build under wine on the same answers,
# and compares what each writes (console, standard error, results file, exit
# status) byte for byte, with the machine-dependent times masked.
#   compare_under_wine.sh path/to/knight7 path/to/knight7.exe
set -euo pipefail
linux_exe=$(realpath "$1")
windows_exe=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all WINEPREFIX="$work/wine" LC_ALL=C
wineboot --init >/dev/null 2>&1 || true

# Every time has three decimals and stands alone; step counts never match.
# Standard error is text for each system's own console: its line ends differ;
# so are the texts of --help and --version.
mask() {
  if [ "$(basename "$1")" = errors ] || [[ "$1" == */command_line_version/* ]]; then tr -d '\r' <"$1"; return; fi
  sed -E 's/(^|[^0-9A-Za-z_.])[0-9]+\.[0-9]{3}($|[^0-9A-Za-z_])/\1T\2/g' "$1"
}

run_both() {
  local name=$1 answers=$2
  local args=("${@:3}")
  for side in linux windows; do
    mkdir -p "$work/$name/$side"
    printf "$answers" >"$work/$name/input"
    (
      cd "$work/$name/$side"
      status=0
      if [ $side = linux ]; then
        setsid -w "$linux_exe" "${args[@]}" <../input >console 2>errors || status=$?
      else
        # A run that hangs fails here instead of holding up the whole check.
        timeout -s KILL 300 wine "$windows_exe" "${args[@]}" <../input >console 2>errors || status=$?
      fi
      echo $status >status
    )
  done
  local failed=0
  for file in console errors status $(cd "$work/$name/linux" && ls knight7*r.txt 2>/dev/null); do
    if ! cmp -s <(mask "$work/$name/linux/$file") <(mask "$work/$name/windows/$file" 2>/dev/null); then
      echo "$name: $file differs"
      diff <(mask "$work/$name/linux/$file" | od -c) <(mask "$work/$name/windows/$file" | od -c) | head -n 10 || true
      failed=1
    fi
  done
  if [ "$(cd "$work/$name/linux" && ls)" != "$(cd "$work/$name/windows" && ls)" ]; then
    echo "$name: the two leave different files"
    failed=1
  fi
  [ $failed = 0 ] && echo "$name: same bytes"
  return $failed
}

failures=0
run_both g1_one_tour 'g1\n1\n' || failures=$((failures + 1))
run_both a1_three_tours 'a\n1\n3\n' || failures=$((failures + 1))
run_both g7_two_tours 'g7 2\n' || failures=$((failures + 1))
run_both refused_answers 'h A g\n0 8 7\n0\n-5 abc\n99999999999\n+2\n' || failures=$((failures + 1))
run_both input_ends_early 'g\n' || failures=$((failures + 1))
run_both command_line_answers '' a1 3 --no-wait || failures=$((failures + 1))
run_both command_line_version '' --version || failures=$((failures + 1))
run_both command_line_options '' -n --no-w -- g7 2 || failures=$((failures + 1))
run_both command_line_refused '' a9 || failures=$((failures + 1))
run_both count_every_field '' --count || failures=$((failures + 1))
run_both count_refused '' --count h9 || failures=$((failures + 1))
# The search's threads put one another to sleep and wake one another many
# times in a short run; one lost wake-up leaves it asleep for good (it did,
# in about 1 of 30 runs, with the wait the MinGW library emulates).
hung=0
for i in $(seq 1 100); do
  (cd "$work" && timeout -s KILL 20 wine "$windows_exe" a1 3 --no-wait </dev/null >/dev/null 2>&1) || hung=$((hung + 1))
done
if [ $hung = 0 ]; then echo "100 short searches: none hung"; else echo "100 short searches: $hung hung or failed"; failures=$((failures + 1)); fi
exit $failures
