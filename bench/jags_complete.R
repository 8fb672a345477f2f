# The reference for the complete-data case: JAGS's draws of nu from the
# Weibull infectious periods with the priors of prior_parameters.txt. With
# every infection time known and every case removed, the periods r - s are
# all the data that nu and lambda see.
#
#   Rscript jags_complete.R CASE_DIR OUT_FILE
#
# Writes to OUT_FILE the seconds of the sampling (after adaptation and a
# burn-in of 1000) and then the draws of nu, one a line.
suppressMessages(library(rjags))
args <- commandArgs(trailingOnly = TRUE)
dir <- args[1]
out <- args[2]
rem <- scan(file.path(dir, "rem_times.txt"), quiet = TRUE)
inf <- scan(file.path(dir, "inf_times.txt"), quiet = TRUE)
pri <- scan(file.path(dir, "prior_parameters.txt"), quiet = TRUE)
start <- scan(file.path(dir, "param_start_values.txt"), quiet = TRUE)
n <- inf[1]
r <- rem[3:(2 + n)]
rows <- matrix(inf[4:(3 + 2 * n)], ncol = 2, byrow = TRUE)
if (any(rows[, 2] != 1)) stop("the complete case must have every listed individual removed")
periods <- r - rows[, 1]

# dweib(v, lambda) has density v lambda x^(v - 1) exp(-lambda x^v) and
# dgamma(shape, rate): the parametrisations of the sampler.
model <- "model {
  for (i in 1:n) {
    d[i] ~ dweib(nu, lambda)
  }
  nu ~ dgamma(xi, fi)
  lambda ~ dgamma(lambda_shape, lambda_rate)
}"
m <- jags.model(textConnection(model),
                data = list(d = periods, n = n, xi = pri[3], fi = pri[4],
                            lambda_shape = pri[5], lambda_rate = pri[6]),
                inits = list(nu = start[2], lambda = start[3],
                             .RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                n.chains = 1, quiet = TRUE)
update(m, 1000, progress.bar = "none")
t0 <- proc.time()[["elapsed"]]
draws <- coda.samples(m, "nu", n.iter = 50000, progress.bar = "none")
seconds <- proc.time()[["elapsed"]] - t0
writeLines(sprintf("%.17g", c(seconds, as.numeric(draws[[1]][, "nu"]))), out)
