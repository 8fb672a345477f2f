#!/usr/bin/env bash
# The worked example: builds the programs, simulates the example outbreak in
# a fresh folder, fits it with epidemic_fit and shows the posterior beside
# the values that generated the data.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/build.sh
scripts/install-deps.sh python3-matplotlib 2>/dev/null || true  # plots only

run="$root/out/demo"
rm -rf "$run"
mkdir -p "$run"
cd "$run"
"$root/build/apps/epidemic_gen" < "$root/examples/gen_answers.txt" 2> gen_console.txt
cp "$root/examples/prior_parameters.txt" "$root/examples/param_start_values.txt" .
"$root/build/apps/epidemic_fit" --seed 1 --forecast 30 < "$root/examples/fit_answers.txt" \
  > fit_report.txt 2> fit_console.txt

# Posterior mean of the quantity named $2 in the CODA pair $1.
posterior_mean() {
  awk -v q="$2" 'NR == FNR { if ($1 == q) { lo = $2; hi = $3 } next }
                 FNR >= lo && FNR <= hi { s += $2; n++ }
                 END { printf "%.5g", s / n }' "$1.ind" "$1.out"
}
answer() { sed -n "$1p" "$root/examples/gen_answers.txt"; }
true_mean=$(sed -n 's/^True Mean of infectious periods = //p' sim_data.txt)

plots=""
for py in python3 /usr/bin/python3; do
  if "$py" -c 'import matplotlib' 2>/dev/null; then
    "$py" "$root/scripts/plot_run.py" "$run" >/dev/null && plots=yes
    break
  fi
done

echo "Simulated outbreak and fit in: $run"
echo "  sim_data.txt (simulation report), fit_report.txt (sampler report),"
echo "  sample.out/.ind, sample_2.out/.ind, sample_3.out/.ind (CODA chain files)"
echo "  reproduction.out/.ind (R0, R_T), individuals.csv (who is infected),"
echo "  forecast.out/.ind and forecast_curve.csv (the next 30 days)"
[ -n "$plots" ] && echo "  sample.png, sample_2.png, sample_3.png, reproduction.png, forecast.png (traces and densities)," &&
  echo "  forecast_curve.png (forecast fan chart), individuals.png (infection times per person)"
echo
printf '%-26s %12s %12s\n' "quantity" "posterior" "true value"
printf '%-26s %12s %12s\n' "beta" "$(posterior_mean sample beta)" "$(answer 4)"
printf '%-26s %12s %12s\n' "nu" "$(posterior_mean sample nu)" "$(answer 5)"
printf '%-26s %12s %12s\n' "lambda" "$(posterior_mean sample lambda)" "$(answer 6)"
printf '%-26s %12s %12s\n' "mean infectious period" "$(posterior_mean sample_2 mean)" "$true_mean"
printf '%-26s %12s\n' "R0" "$(posterior_mean reproduction R0)"
echo
sed -n '/^Forecast of the next/,/^$/p' fit_report.txt
echo "Most likely infected among those not yet removed (individuals.csv):"
awk -F, 'NR > 1 && $2 == 2' individuals.csv | sort -t, -k3,3gr |
  awk -F, 'NR <= 5 { printf "  row %s: P(infected) %s, P(infective at T) %s\n", $1, $3, $4 }'
echo
"$root/build/apps/epidemic_summary" "$run"
