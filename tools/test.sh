#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the unit and process tests of a normal
# build, the ZIP package checked in a bare Debian 12 root, the same suite in an
# AddressSanitizer/UBSan build, a fixed-seed fuzz run of the settings reader, and the Windows
# build's tests and package under Wine (tools/windows-test.sh). Prints the wall time and the
# CPU time of each step. Exits non-zero when anything fails, also when no Windows build kit
# can be had (tools/windows-kit.sh then says in one line how to get one).
#
# The builds are the presets of CMakePresets.json ("default" in build/, "sanitizer" in
# build-asan/); both suites run with `ctest -j` (VORLUNE_TEST_JOBS, default: the number of
# processors), print each failed test's output (the presets' outputOnFailure) and leave CTest's
# JUnit record in BUILD/junit-tests.xml (.ci/run prints its failures at its end).
#
# Inside the fresh root of .ci/run (VORLUNE_CI_ROOT set) two steps are left to .ci/run: the
# bare-machine check needs debootstrap, unshare and chroot, which don't run nested there, so
# .ci/run runs packaging/check-bare-root.sh on its host against the ZIP built here; and
# .ci/run runs tools/windows-test.sh in a fresh root of its own, beside this one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
source tools/lib/steps.sh

install_deps() { bash tools/install-deps.sh; }
jobs=${VORLUNE_TEST_JOBS:-$(nproc)}
# suite PRESET BUILD_DIR: the test preset's suite, in parallel, with a JUnit record; BUILD_DIR
# is the preset's own folder (ctest --preset runs there, whatever --test-dir says)
suite() {
  rm -f "$2/junit-tests.xml"
  ctest --preset "$1" -j "$jobs" --output-junit "$2/junit-tests.xml"
}
build() { bash tools/lib/build.sh "$top/build"; }
tests() { suite default "$top/build"; }
package() {
  bash tools/package.sh "$top/build"
  local zip
  zip=$(bash tools/lib/zip-path.sh "$top/build")
  if [ -n "${VORLUNE_CI_ROOT:-}" ]; then
    echo "test: in the CI root; .ci/run checks ${zip#"$top/"} in a bare root on its host"
  else
    bash packaging/check-bare-root.sh "$zip"
  fi
}
sanitizer() {
  bash tools/lib/build.sh --preset sanitizer "$top/build-asan"
  suite sanitizer "$top/build-asan"
}
fuzz() {
  # A fixed seed and input count make this step give the same verdict on every machine; run
  # tools/fuzz-settings.sh --seconds N for open-ended fuzzing with a new seed.
  bash tools/fuzz-settings.sh --runs "${VORLUNE_FUZZ_RUNS:-200000}" --seed "${VORLUNE_FUZZ_SEED:-1}"
}
windows() {
  if [ -n "${VORLUNE_CI_ROOT:-}" ]; then
    echo "test: in the CI root; .ci/run runs tools/windows-test.sh in a fresh root of its own"
  else
    bash tools/windows-test.sh
  fi
}

step "install-deps" install_deps
step "build" build
step "tests" tests
step "package and bare-machine check" package
step "sanitizer build and tests" sanitizer
step "fuzzing the settings reader" fuzz
step "Windows build, Wine checks" windows

echo "== all tests passed; wall time of each step:"
steps_summary
