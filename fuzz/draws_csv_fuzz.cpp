// libFuzzer entry point: the summary's reader of a draws file (draws.csv).
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // -1 keeps a skipped input out of the corpus.
  return epifit::fuzz::draws_csv(data, size).outcome == epifit::fuzz::Outcome::kSkipped ? -1 : 0;
}
