// libFuzzer entry point for the samplers' console dialogue on a fixed valid set of data files.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // -1 keeps a skipped input out of the corpus.
  return epifit::fuzz::sampler_console(data, size).outcome == epifit::fuzz::Outcome::kSkipped ? -1
                                                                                              : 0;
}
