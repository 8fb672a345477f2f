#!/usr/bin/env bash
# Runs K independent chains of epidemic_fit in parallel on the data in FOLDER,
# one working folder per chain (FOLDER/chain_1 .. FOLDER/chain_K, seeds 1..K),
# each from its own dispersed starting values, then prints epidemic_summary
# over the K chains.
set -euo pipefail

prog="run_chains.sh"
usage_line="usage: $prog K FOLDER [ANSWERS]"

usage() {
  echo "$usage_line" >&2
  [ $# -gt 0 ] && echo "$prog: $1" >&2
  exit 2
}

help() {
  cat <<EOF
$usage_line

Runs K independent chains of epidemic_fit at once, chain i in FOLDER/chain_i with
--seed i, on the data files in FOLDER (rem_times.txt, inf_times.txt, the test-matrix
file named on the first line of ANSWERS, prior_parameters.txt, param_start_values.txt),
answering the sampler's questions from ANSWERS (default: examples/fit_answers.txt of
the repository). Then prints the epidemic_summary table over the K chains.

Each chain starts from its own values: those of param_start_values.txt, each
times exp(z) with z drawn from N(0, SD^2) by the chain's seed (SD is 0.5, or
the value of the environment variable EPIFIT_START_SD; 0 starts every chain
from the file's values). The chain's param_start_values.txt holds them, and
chain_start.json records them with the file's values and the draws.

Each chain folder is emptied and made again, and keeps the sampler's report
(fit_report.txt), its console (fit_console.txt) and its CODA files.
The programs are taken from build/apps of the repository, or from the folder
in the environment variable EPIFIT_BIN.
Exit status: 0 on success, 1 when a chain or the summary fails, 2 on bad arguments.
EOF
  exit 0
}

die() {
  echo "$prog: $1" >&2
  exit 1
}

root="$(cd "$(dirname "$0")/.." && pwd)"

[ $# -ge 1 ] && { [ "$1" = "--help" ] || [ "$1" = "-h" ]; } && help
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  usage "expected K and FOLDER, and optionally ANSWERS"
fi

k="$1"
# A bound on the digits keeps K within the shell's integer arithmetic.
if ! [[ "$k" =~ ^[0-9]{1,6}$ ]] || [ "$((10#$k))" -lt 1 ]; then
  usage "K must be a positive integer (at most 999999), got '$k'"
fi
k="$((10#$k))"

folder="$2"
[ -n "$folder" ] || usage "FOLDER is empty"
[ -d "$folder" ] || usage "FOLDER '$folder' is not a folder"
[ "$folder" = "/" ] || folder="${folder%/}"
folder_abs="$(cd "$folder" && pwd)"

answers="${3:-$root/examples/fit_answers.txt}"
if ! [ -f "$answers" ] || ! [ -r "$answers" ]; then
  usage "cannot read the answers file '$answers'"
fi
# The chains read the answers from inside their own folders.
answers="$(cd "$(dirname "$answers")" && pwd)/$(basename "$answers")"

sd="${EPIFIT_START_SD:-0.5}"
if ! [[ "$sd" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]]; then
  usage "EPIFIT_START_SD must be a number of at least 0, got '$sd'"
fi

bin="${EPIFIT_BIN:-$root/build/apps}"
fit="$bin/epidemic_fit"
summary="$bin/epidemic_summary"
for p in "$fit" "$summary"; do
  [ -x "$p" ] || die "no program $p (build it with cmake, or set EPIFIT_BIN to the folder of the programs)"
done
fit="$(cd "$(dirname "$fit")" && pwd)/$(basename "$fit")"

# epidemic_fit asks for the test-matrix file name first.
test_matrix="$(awk 'NR == 1 { print $1; exit }' "$answers")"
[ -n "$test_matrix" ] || die "the first line of $answers does not name the test-matrix file"

inputs=(rem_times.txt inf_times.txt "$test_matrix" prior_parameters.txt param_start_values.txt)
for f in "${inputs[@]}"; do
  case "$f" in
    /*) [ -f "$f" ] || die "missing input file $f" ;;
    *) [ -f "$folder_abs/$f" ] || die "missing input file $folder/$f" ;;
  esac
done

start_file="$folder_abs/param_start_values.txt"
# Three positive numbers, as the samplers read them.
awk '{ for (f = 1; f <= NF; f++) v[++n] = $f }
     END {
       if (n != 3) exit 1
       for (j = 1; j <= 3; j++) if (v[j] !~ /^[+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?$/ || v[j] + 0 <= 0) exit 1
     }' "$start_file" ||
  die "$folder/param_start_values.txt: expected the starting beta, nu and lambda, three positive numbers"

# Writes the dispersed starting values of chain $1 (seed $1) into its folder:
# param_start_values.txt and chain_start.json. The normal deviates come from
# the minimal standard generator (Park and Miller 1988: x <- 16807 x mod
# 2^31 - 1, exact in awk's doubles) seeded by the chain's seed, through
# Box-Muller, so that a chain's start depends only on its seed.
disperse_start() {  # SEED DIR
  # Paths through the environment: awk -v would read backslashes as escapes.
  START_OUT="$2/param_start_values.txt" START_RECORD="$2/chain_start.json" \
    START_SOURCE="$folder/param_start_values.txt" awk -v seed="$1" -v sd="$sd" '
    function json_text(t,  r, i, c) {
      for (i = 1; i <= length(t); i++) {
        c = substr(t, i, 1)
        r = r (c == "\\" || c == "\"" ? "\\" : "") c
      }
      return r
    }
    function uniform() { x = (16807 * x) % 2147483647; return x / 2147483647 }
    function normal(  u1, u2) {
      u1 = uniform(); u2 = uniform()
      return sqrt(-2 * log(u1)) * cos(6.283185307179586 * u2)
    }
    { for (f = 1; f <= NF; f++) v[++n] = $f }
    END {
      out = ENVIRON["START_OUT"]; record = ENVIRON["START_RECORD"]; source = ENVIRON["START_SOURCE"]
      x = (seed * 48271 + 11) % 2147483647
      if (x == 0) x = 1
      for (j = 0; j < 10; j++) uniform()  # the first draws of a small seed are small
      split("beta nu lambda", name, " ")
      for (j = 1; j <= 3; j++) { z[j] = normal(); s[j] = v[j] * exp(sd * z[j]) }
      printf "%.17g %.17g %.17g\n", s[1], s[2], s[3] > out
      printf "{\n  \"seed\": %d,\n  \"source\": \"%s\",\n  \"sd_log\": %.17g,\n", seed, json_text(source), sd > record
      for (j = 1; j <= 3; j++) {
        printf "  \"%s\": {\"file\": %.17g, \"normal\": %.17g, \"start\": %.17g}%s\n",
          name[j], v[j] + 0, z[j], s[j], (j < 3 ? "," : "") > record
      }
      printf "}\n" > record
    }' "$start_file"
}

chains=()
for ((i = 1; i <= k; i++)); do
  dir="$folder_abs/chain_$i"
  rm -rf -- "$dir"
  mkdir -p -- "$dir"
  for f in "${inputs[@]}"; do
    case "$f" in
      /*) ;;  # an absolute name is read where it is
      param_start_values.txt) ;;  # the chain's own, below
      *)
        mkdir -p -- "$(dirname "$dir/$f")"
        ln -s -- "$folder_abs/$f" "$dir/$f"
        ;;
    esac
  done
  disperse_start "$i" "$dir" || die "cannot write the starting values of chain $i in $dir"
  chains+=("$folder/chain_$i")
done

# One chain: runs in its folder, says which chain failed and why.
run_chain() {
  local folder_abs="$1" fit="$2" answers="$3" i="$4"
  local dir="$folder_abs/chain_$i" rc=0
  (cd "$dir" && exec "$fit" --seed "$i" --chain "$i") <"$answers" >"$dir/fit_report.txt" \
    2>"$dir/fit_console.txt" || rc=$?
  if [ "$rc" -ne 0 ]; then
    local why
    why="$(awk 'NF { last = $0 } END { print last }' "$dir/fit_console.txt")"
    echo "run_chains.sh: chain $i (seed $i) failed with exit status $rc: ${why:-no message}" \
      "(see $dir/fit_console.txt)" >&2
    return 1
  fi
}
export -f run_chain

echo "$prog: running $k chain(s) of epidemic_fit in $folder/chain_1 .. $folder/chain_$k" >&2
rc=0
seq 1 "$k" | xargs -n 1 -P "$k" "$BASH" -c 'run_chain "$@"' run_chain \
  "$folder_abs" "$fit" "$answers" || rc=$?
[ "$rc" -eq 0 ] || die "not every chain finished; no summary printed"

"$summary" "${chains[@]}" || die "epidemic_summary failed"
