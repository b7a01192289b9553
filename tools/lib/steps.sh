# Sourced by tools/test.sh and tools/windows-test.sh: runs named steps and keeps their times.
#   step TITLE COMMAND [ARGUMENTS...]
#       prints "== TITLE", runs the command, then "== TITLE: done in N s (CPU M s)" (.ci/run
#       reads these lines); a failing command ends the script (set -e)
#   steps_summary
#       prints the wall time and the CPU time of every step so far
# The CPU time counts the user and system time of the script and of every process it waited
# for: under load the wall times grow, the CPU times hardly do.
steps_ticks=$(getconf CLK_TCK)
steps_times=()

steps_cpu_seconds() {
  awk -v t="$steps_ticks" '{ printf "%d", ($14 + $15 + $16 + $17) / t }' "/proc/$$/stat"
}

step() {
  local title=$1 start=$SECONDS cpu
  shift
  cpu=$(steps_cpu_seconds)
  echo "== $title"
  "$@"
  cpu=$(($(steps_cpu_seconds) - cpu))
  echo "== $title: done in $((SECONDS - start)) s (CPU $cpu s)"
  steps_times+=("$(printf '%-36s %6d s   CPU %6d s' "$title" $((SECONDS - start)) "$cpu")")
}

steps_summary() {
  printf '   %s\n' "${steps_times[@]}"
}
