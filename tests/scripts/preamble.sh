# Sourced by the tests of the scripts: the one argument (the folder of the
# programs) checked, then bin and root set, a scratch folder made the working
# one (removed on exit), fail, which prints what the last command wrote, and
# python_with_matplotlib.
# usage: source preamble.sh; script_test_setup TEST_NAME "$@"

script_test_setup() {  # TEST_NAME ARGUMENTS...
  local name="$1"
  shift
  [ $# -eq 1 ] || { echo "usage: $name PROGRAM_FOLDER" >&2; exit 2; }
  bin="$(cd "$1" && pwd)"
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

# Ends the test, with what the last command wrote (out.txt, err.txt).
fail() {
  echo "FAIL: $*" >&2
  for f in out.txt err.txt; do [ -s "$f" ] && { echo "--- $f" >&2; head -c 20000 "$f" >&2; }; done
  exit 1
}

# Sets py to a Python that has matplotlib (the python3 first on PATH may lack
# the system's), or ends the test as skipped (77).
python_with_matplotlib() {
  py=""
  local candidate
  for candidate in /usr/bin/python3 "$(command -v python3 || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ] &&
      "$candidate" -c 'import matplotlib' >/dev/null 2>&1; then
      py="$candidate"
      return
    fi
  done
  echo "SKIP: no Python with matplotlib (apt-get install python3-matplotlib)"
  exit 77
}
