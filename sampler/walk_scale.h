// The step size of the random-walk move of a removed individual's infection
// time.
//
// During the burn-in it is tuned by a Robbins-Monro recursion on its
// logarithm, log h <- log h + n^-0.6 (accepted - kTarget), which settles
// where a share kTarget of the moves is accepted (0.44 is about optimal for a
// random walk in one dimension: Roberts and Rosenthal 2001, Statistical
// Science 16:351). After the burn-in it is fixed, so the draws kept come from
// one fixed Metropolis-Hastings kernel.
#ifndef EPIFIT_SAMPLER_WALK_SCALE_H_
#define EPIFIT_SAMPLER_WALK_SCALE_H_

#include <algorithm>
#include <cmath>

namespace epifit {

class WalkScale {
 public:
  static constexpr double kTarget = 0.44;

  // `start` is the first step size; it is kept within [range * 1e-6, range],
  // range the longest interval an infection time can move in.
  WalkScale(double start, double range)
      : log_low_(std::log(range * 1e-6)),
        log_high_(std::log(range)),
        log_scale_(std::clamp(std::log(start), log_low_, log_high_)),
        scale_(std::exp(log_scale_)) {}

  double scale() const { return scale_; }

  // The outcome of one move made with the current step size.
  void tune(bool accepted) {
    ++moves_;
    const double gain = std::pow(static_cast<double>(moves_), -0.6);
    log_scale_ += gain * ((accepted ? 1.0 : 0.0) - kTarget);
    log_scale_ = std::clamp(log_scale_, log_low_, log_high_);
    scale_ = std::exp(log_scale_);
  }

 private:
  double log_low_, log_high_;
  double log_scale_;
  double scale_;
  long moves_ = 0;
};

}  // namespace epifit

#endif  // EPIFIT_SAMPLER_WALK_SCALE_H_
