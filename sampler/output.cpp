#include "sampler/output.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/random.h"

namespace epifit {

namespace {

// Creates an output file under its temporary name, or reports it as the
// programs always have (one line on standard output) and fails.
std::unique_ptr<OutputFile> create_output(const std::string& name) {
  auto file = std::make_unique<OutputFile>(name);
  if (!file->is_open()) {
    int reason = errno;
    print_out("\n Cannot open output %s\n\n", name.c_str());
    throw OutputError("cannot create " + name + ": " + std::strerror(reason));
  }
  return file;
}

// Index and output file of one CODA pair, with the empty monitoring file
// that goes with it.
struct CodaPair {
  std::unique_ptr<OutputFile> ind, out, monit;
  CodaPair(const std::string& stem, const std::string& monit_name)
      : ind(create_output(stem + ".ind")),
        out(create_output(stem + ".out")),
        monit(monit_name.empty() ? nullptr : create_output(monit_name)) {}
  void commit() {
    ind->commit();
    out->commit();
    if (monit) monit->commit();
  }
};

template <typename Value>
void write_block(OutputFile& out, int n_iter, int thin, int burn_in, Value value) {
  int line = 1;
  for (int it = burn_in + 1; it <= n_iter; it += thin) value(out, line++, it);
}

}  // namespace

int n_kept(int n_iter, int burn_in, int thin) {
  if (n_iter <= burn_in) return 0;  // an interrupted run may end inside the burn-in
  int kept = (n_iter - burn_in) / thin;
  if ((n_iter - burn_in) % thin != 0) ++kept;
  return kept;
}

void hist_heights(int n, double x, double lo, double hi, int* counts) {
  const double w = (hi - lo) / n;
  for (int i = 1; i <= n; ++i) {
    if (x <= lo + i * w) {
      ++counts[i];
      return;
    }
  }
  ++counts[n];
}

Histograms::Histograms(int n_bins)
    : n_bins_(n_bins), hist_beta_(1, n_bins), hist_lambda_(1, n_bins), hist_nu_(1, n_bins) {
  for (int i = 1; i <= n_bins; ++i) hist_beta_[i] = hist_lambda_[i] = hist_nu_[i] = 0;
}

void Histograms::add(int it, int burn_in, double beta, double lambda, double nu) {
  const int start = burn_in / 3 + 1;
  if (it >= start && it <= burn_in) {
    if (it == start) {
      beta_min_ = beta_max_ = beta;
      lambda_min_ = lambda_max_ = lambda;
      nu_min_ = nu_max_ = nu;
    }
    if (beta < beta_min_) beta_min_ = beta;
    if (beta > beta_max_) beta_max_ = beta;
    if (lambda < lambda_min_) lambda_min_ = lambda;
    if (lambda > lambda_max_) lambda_max_ = lambda;
    if (nu < nu_min_) nu_min_ = nu;
    if (nu > nu_max_) nu_max_ = nu;
  }
  if (it > burn_in) {
    hist_heights(n_bins_, beta, beta_min_, beta_max_, hist_beta_.data());
    hist_heights(n_bins_, lambda, lambda_min_, lambda_max_, hist_lambda_.data());
    hist_heights(n_bins_, nu, nu_min_, nu_max_, hist_nu_.data());
  }
}

void Histograms::write() const {
  auto file = create_output("hist_heights.txt");
  for (int i = 1; i <= n_bins_; ++i) {
    file->print("%d  %d  %d\n", hist_beta_[i], hist_lambda_[i], hist_nu_[i]);
  }
  file->commit();
}

void check_outputs_can_be_created(bool histograms) {
  std::vector<std::string> names;
  if (histograms) names.push_back("hist_heights.txt");
  for (const char* name : {"sample.ind", "sample.out", "monit_mean", "sample_2.ind", "sample_2.out",
                           "monit_mean_2", "sample_3.ind", "sample_3.out"}) {
    names.push_back(name);
  }
  for (const std::string& name : names) create_output(name);
}

void sample(int n_iter, int thin, int burn_in, const double* beta, const double* nu,
            const double* lambda) {
  CodaPair pair("sample", "monit_mean");
  const int kept = n_kept(n_iter, burn_in, thin);
  for (const double* chain : {beta, nu, lambda}) {
    write_block(*pair.out, n_iter, thin, burn_in, [chain](OutputFile& f, int line, int it) {
      f.print("%6d %.15lf\n", line, chain[it]);
    });
  }
  pair.ind->print("beta  %6d  %6d\n", 1, kept);
  pair.ind->print("nu  %6d  %6d\n", kept + 1, 2 * kept);
  pair.ind->print("lambda  %6d  %6d\n", 2 * kept + 1, 3 * kept);
  pair.commit();
}

void sample_2(int n_iter, int thin, int burn_in, const double* beta, const double* nu,
              const double* lambda) {
  CodaPair pair("sample_2", "monit_mean_2");
  const int kept = n_kept(n_iter, burn_in, thin);
  // Mean and standard deviation of the Weibull period with survivor
  // exp(-lambda d^nu): lambda^(-1/nu) G(1 + 1/nu) and
  // sqrt(lambda^(-2/nu) (G(1 + 2/nu) - G(1 + 1/nu)^2)).
  auto period_mean = [&](int i) {
    const double g1 = std::exp(gammln(1.0 + 1.0 / nu[i]));
    return std::pow(lambda[i], -1.0 / nu[i]) * g1;
  };
  auto period_sd = [&](int i) {
    const double g1 = std::exp(gammln(1.0 + 1.0 / nu[i]));
    const double g2 = std::exp(gammln(1.0 + 2.0 / nu[i]));
    return std::sqrt(std::pow(lambda[i], -2.0 / nu[i]) * (g2 - g1 * g1));
  };
  OutputFile& out = *pair.out;
  write_block(out, n_iter, thin, burn_in,
              [&](OutputFile& f, int line, int it) { f.print("%6d %.15lf\n", line, beta[it]); });
  write_block(out, n_iter, thin, burn_in, [&](OutputFile& f, int line, int it) {
    f.print("%6d %.15lf\n", line, period_mean(it));
  });
  write_block(out, n_iter, thin, burn_in, [&](OutputFile& f, int line, int it) {
    f.print("%6d %.15lf\n", line, period_sd(it));
  });
  pair.ind->print("beta  %6d  %6d\n", 1, kept);
  pair.ind->print("mean  %6d  %6d\n", kept + 1, 2 * kept);
  pair.ind->print("sd  %6d  %6d\n", 2 * kept + 1, 3 * kept);
  pair.commit();
}

void sample_3(int n_iter, int thin, int burn_in, const int* ninf_iter) {
  CodaPair pair("sample_3", "");
  write_block(*pair.out, n_iter, thin, burn_in,
              [&](OutputFile& f, int line, int it) { f.print("%6d %d\n", line, ninf_iter[it]); });
  pair.ind->print("ninf  %6d  %6d\n", 1, n_kept(n_iter, burn_in, thin));
  pair.commit();
}

double acceptance_rate_s(double accepted_s, int n_iter, int n_inf_upd) {
  // In double arithmetic: the number of moves of a long run exceeds 32 bits.
  const double moves = static_cast<double>(n_iter) * static_cast<double>(n_inf_upd);
  return moves > 0 ? accepted_s / moves : 0.0;
}

void print_final_report(const ProgramVariant& variant, const OutbreakData& data,
                        const RunSettings& run, int n_iter_done, const double* s_final,
                        double accepted_s, double accepted_nu) {
  print_out("\n");
  if (variant.reports_individuals) {
    for (int i = 1; i <= data.N_indiv; ++i) {
      print_out("Indiv. %2d inf.time=%6.4lf  rem.time=%6.4lf\n", i, s_final[i], data.r[i]);
    }
    print_out("\n");
    print_out("Infectious periods are:\n");
    for (int i = 1; i <= data.N_indiv; ++i) print_out("%6.4lf,\n", data.r[i] - s_final[i]);
    print_out("\n");
  }
  print_out("sensit = %lf  specif = %lf\n", data.sensit, data.specif);
  print_out("no_of_tests = %d\n", data.no_of_tests);
  print_out("Test times are:\n");
  for (int m = 1; m <= data.no_of_tests; ++m) print_out("%lf  ", data.test_times[m]);
  print_out("\n");
  print_out("\nAcceptance rate for s is: %4.2f (%.0lf accepted values)\n",
            acceptance_rate_s(accepted_s, n_iter_done, run.n_inf_upd), accepted_s);
  print_out("Acceptance rate for nu is: %4.2f \n", accepted_nu / n_iter_done);
  print_out("\n");
}

}  // namespace epifit
