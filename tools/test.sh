#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the unit and process tests of a normal
# build, the ZIP package checked in a bare Debian 12 root, the same suite in an
# AddressSanitizer/UBSan build, and a fixed-seed fuzz run of the settings reader. Prints the
# wall time and the CPU time of each step. Exits non-zero when anything fails.
#
# Inside the fresh root of .ci/run (VORLUNE_CI_ROOT set) the bare-machine check is left out:
# it needs debootstrap, unshare and chroot, which don't run nested there, so .ci/run runs
# packaging/check-bare-root.sh on its host against the ZIP built here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# CPU seconds (user and system) of this script and of its children so far.
ticks=$(getconf CLK_TCK)
cpu_seconds() { awk -v t="$ticks" '{ printf "%d", ($14 + $15 + $16 + $17) / t }' "/proc/$$/stat"; }

times=()
step() { # title, function
  local start=$SECONDS cpu
  cpu=$(cpu_seconds)
  echo "== $1"
  "$2"
  cpu=$(($(cpu_seconds) - cpu))
  echo "== $1: done in $((SECONDS - start)) s (CPU $cpu s)"
  times+=("$(printf '%-32s %6d s   CPU %6d s' "$1" $((SECONDS - start)) "$cpu")")
}

install_deps() { bash tools/install-deps.sh; }
build() { bash tools/build.sh "$top/build"; }
tests() { (cd build && ctest --output-on-failure --timeout 600); }
package() {
  bash tools/package.sh "$top/build"
  if [ -n "${VORLUNE_CI_ROOT:-}" ]; then
    echo "test: in the CI root; .ci/run checks build/Vorlune-1.2.0-linux-x86_64.zip in a bare root on its host"
  else
    bash packaging/check-bare-root.sh "$top/build/Vorlune-1.2.0-linux-x86_64.zip"
  fi
}
sanitizer() {
  bash tools/build.sh "$top/build-asan" -DVORLUNE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  (cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure --timeout 900)
}
fuzz() {
  # A fixed seed and input count make this step give the same verdict on every machine; run
  # tools/fuzz-settings.sh --seconds N for open-ended fuzzing with a new seed.
  bash tools/fuzz-settings.sh --runs "${VORLUNE_FUZZ_RUNS:-200000}" --seed "${VORLUNE_FUZZ_SEED:-1}"
}

step "install-deps" install_deps
step "build" build
step "tests" tests
step "package and bare-machine check" package
step "sanitizer build and tests" sanitizer
step "fuzzing the settings reader" fuzz
# The Windows ZIP and tests under Wine, when the Windows build kit is cached on this machine;
# otherwise one line says they were skipped.
windows() { bash tools/windows-test.sh; }
step "Windows build, Wine checks" windows

echo "== all tests passed; wall time of each step:"
printf '   %s\n' "${times[@]}"
