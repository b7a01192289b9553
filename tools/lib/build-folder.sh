# Sourced by the soaks: the build folder whose programs they run.
#
#   build_folder NAME GIVEN
#       GIVEN empty: build/ of the project, built first; else the folder GIVEN as it is, which
#       must hold a built bin/Vorlune (NAME: the script's name, for its messages). Sets `build`
#       to the folder's absolute path; exits with 2 when GIVEN is no such folder.
build_folder() {
  local name=$1 given=$2
  if [ -n "$given" ]; then
    build=$(cd "$given" 2>/dev/null && pwd) || { echo "$name: no build folder '$given'" >&2; exit 2; }
    [ -x "$build/bin/Vorlune" ] || { echo "$name: $build/bin/Vorlune is not built" >&2; exit 2; }
  else
    build=$top/build
    bash "$top/tools/lib/build.sh" "$build" >/dev/null
  fi
}
