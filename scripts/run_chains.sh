#!/usr/bin/env bash
# Runs K chains of epidemic_fit on the data in FOLDER from piped answers: a
# thin wrapper of epidemic_fit --chains K (chain i into FOLDER/chain_i with
# --seed i and a dispersed start), which asks the answers once and prints
# the summary over the chains.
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

Runs K chains of epidemic_fit at once on the data files in FOLDER (rem_times.txt,
inf_times.txt, the test-matrix file named on the first line of ANSWERS,
prior_parameters.txt, param_start_values.txt), answering the sampler's questions
from ANSWERS (default: examples/fit_answers.txt of the repository), by
epidemic_fit --chains K --seed 1 --data FOLDER --output FOLDER: chain i runs into
FOLDER/chain_i with --seed i. Then prints the epidemic_summary table over the K
chains (also written to FOLDER/summary.csv).

Each chain starts from its own values: those of param_start_values.txt, each
times exp(z) with z drawn from N(0, SD^2) by the chain's seed (SD is 0.5, or
the value of the environment variable EPIFIT_START_SD; 0 starts every chain
from the file's values), recorded in the chain's run.json.

Each chain folder is emptied and made again and holds the chain's outputs;
FOLDER/chain_i.txt is its report and FOLDER/chain_i.log its console.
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
# As many chains as --chains takes.
if ! [[ "$k" =~ ^[0-9]{1,4}$ ]] || [ "$((10#$k))" -lt 1 ] || [ "$((10#$k))" -gt 1000 ]; then
  usage "K must be a whole number from 1 to 1000, got '$k'"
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

sd="${EPIFIT_START_SD:-0.5}"
if ! [[ "$sd" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]]; then
  usage "EPIFIT_START_SD must be a number of at least 0, got '$sd'"
fi

bin="${EPIFIT_BIN:-$root/build/apps}"
fit="$bin/epidemic_fit"
[ -x "$fit" ] ||
  die "no program $fit (build it with scripts/build.sh, or set EPIFIT_BIN to the folder of the programs)"

# The chain folders are made afresh, as a chain refuses a folder holding
# another run.
for ((i = 1; i <= k; i++)); do rm -rf -- "$folder_abs/chain_$i"; done
echo "$prog: running $k chain(s) of epidemic_fit in $folder/chain_1 .. $folder/chain_$k" >&2
exec "$fit" --chains "$k" --seed 1 --data "$folder_abs" --output "$folder_abs" \
  --dispersed-start "$sd" --no-report <"$answers"
