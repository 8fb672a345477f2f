// libFuzzer entry point for the simulator's console dialogue, simulation and output.
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // -1 keeps a skipped input out of the corpus.
  return epifit::fuzz::simulator_dialogue(data, size).outcome == epifit::fuzz::Outcome::kSkipped
             ? -1
             : 0;
}
