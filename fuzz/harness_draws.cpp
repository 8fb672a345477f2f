// The summary's draws-file target.
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/harness_support.h"
#include "summary/draws_csv.h"

namespace epifit::fuzz {

Result draws_csv(const std::uint8_t* data, std::size_t size) {
  const std::string text = as_text(data, size);
  return guarded([&] {
    const std::vector<summary::DrawsChain> chains = summary::parse_draws_csv(text, "draws.csv");
    if (chains.empty()) throw std::logic_error("a draws file was read without chains");
    // Every chain holds the same quantities, each with one draw per row.
    for (const summary::DrawsChain& chain : chains) {
      if (chain.quantities.empty() || chain.quantities.size() != chains[0].quantities.size())
        throw std::logic_error("the chains of a draws file hold different quantities");
      for (const summary::CodaQuantity& q : chain.quantities)
        if (q.draws.empty() || q.draws.size() != chain.quantities[0].draws.size())
          throw std::logic_error("the quantities of a chain have different numbers of draws");
    }
  });
}

}  // namespace epifit::fuzz
