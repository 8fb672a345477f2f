#include "summary/draws_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_error.h"

namespace epifit::summary {
namespace {

using epifit::testing::expect_input_error;

std::vector<std::string> names_of(const DrawsChain& chain) {
  std::vector<std::string> names;
  for (const CodaQuantity& q : chain.quantities) names.push_back(q.name);
  return names;
}

TEST(DrawsCsv, QuantitiesInHeaderOrderWithoutTheDrawColumns) {
  const std::string text =
      ".chain,.iteration,.draw,beta,nu,log_lik\n"
      "3,5,1,0.022172735847816882,1.25,-21.754535613578142\n"
      "3,8,2,0.5,2e-3,-17.5\r\n"  // a carriage return
      "\n";                       // a blank line at the end
  const std::vector<DrawsChain> chains = parse_draws_csv(text, "d.csv");
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].chain, 3);
  EXPECT_EQ(names_of(chains[0]), (std::vector<std::string>{"beta", "nu", "log_lik"}));
  // %.17g text reads back as the exact double.
  EXPECT_EQ(chains[0].quantities[0].draws, (std::vector<double>{0.022172735847816882, 0.5}));
  EXPECT_EQ(chains[0].quantities[1].draws, (std::vector<double>{1.25, 0.002}));
  EXPECT_EQ(chains[0].quantities[2].draws, (std::vector<double>{-21.754535613578142, -17.5}));
}

TEST(DrawsCsv, RowsAreSplitIntoChainsByTheirChainValue) {
  // Quoted names as R writes them, blanks around fields, the draw columns
  // anywhere, interleaved chains, no final line break.
  const std::string text =
      "\"a\", .draw ,\".chain\",b\n"
      "1,1,2,10\n"
      "2,1,1,20\n"
      "3,2,2,30\n"
      "4,2,1,40";
  const std::vector<DrawsChain> chains = parse_draws_csv(text, "d.csv");
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0].chain, 2);  // in the order of their first rows
  EXPECT_EQ(chains[1].chain, 1);
  EXPECT_EQ(names_of(chains[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(chains[0].quantities[0].draws, (std::vector<double>{1, 3}));
  EXPECT_EQ(chains[0].quantities[1].draws, (std::vector<double>{10, 30}));
  EXPECT_EQ(chains[1].quantities[0].draws, (std::vector<double>{2, 4}));
  EXPECT_EQ(chains[1].quantities[1].draws, (std::vector<double>{20, 40}));

  // Without .chain the file is one chain.
  const std::vector<DrawsChain> one = parse_draws_csv("x\n1\n2\n", "d.csv");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].quantities[0].draws, (std::vector<double>{1, 2}));
}

TEST(DrawsCsv, RefusesMalformedFiles) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "d.csv: is empty; expected a header row and draws"},
      {"\n \n", "d.csv: is empty"},  // blank lines only
      {".chain,.iteration,.draw\n1,1,1\n",
       "d.csv line 1: no quantity columns; the header names only .chain, .iteration and .draw"},
      {"beta,nu,beta\n1,2,3\n",
       "d.csv line 1: the column name beta stands twice; every column needs a name of its own"},
      {"\n.chain,.chain,x\n", "d.csv line 2: the column name .chain stands twice"},
      {"beta,,nu\n", "d.csv line 1: column 2 has no name"},
      {"beta,nu,\n", "d.csv line 1: column 3 has no name"},  // a trailing comma
      {"\"beta,nu\n", "d.csv line 1: a quoted field has no closing quote"},
      {"\"beta\"x,nu\n", "d.csv line 1: text after the closing quote of field 1"},
      {"beta,nu\n", "d.csv line 1: a header without draws; nothing to summarise"},
      {"beta,nu\n1,2\n3\n", "d.csv line 3: expected 2 fields as in the header, found 1"},
      {"beta,nu\n1,2\n3,4,5\n", "d.csv line 3: expected 2 fields as in the header, found 3"},
      {"beta,nu\n\n1,2\n1,x\n", "d.csv line 4: the nu field 'x' is not a finite number"},
      {"beta,nu\n1,\n", "d.csv line 2: the nu field '' is not a finite number"},
      {"beta,nu\n1,NA\n", "the nu field 'NA' is not a finite number"},
      {"beta,nu\n1,inf\n", "the nu field 'inf' is not a finite number"},
      {"beta,nu\nnan,1\n", "the beta field 'nan' is not a finite number"},
      {"beta,nu\n1,2.5x\n", "the nu field '2.5x' is not a finite number"},
      {".chain,x\n1.5,2\n", "d.csv line 2: the .chain field '1.5' is not a whole number"},
      {".chain,x\n1e300,2\n", "d.csv line 2: the .chain field '1e300' is not a whole number"},
      {".draw,x\nfirst,2\n", "d.csv line 2: the .draw field 'first' is not a finite number"},
  };
  for (const auto& c : cases)
    expect_input_error([&] { parse_draws_csv(c.text, "d.csv"); }, c.message);
}

}  // namespace
}  // namespace epifit::summary
