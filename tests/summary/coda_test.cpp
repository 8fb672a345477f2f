#include "summary/coda.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_error.h"
#include "program_run.h"
#include "toolkit/textio.h"

namespace epifit::summary {
namespace {

using epifit::testing::TempDir;

using epifit::testing::expect_input_error;

TEST(CodaIndex, AnyNamesAndRanges) {
  const std::string text =
      "beta  1  3\n"
      "\n"                 // blank lines are skipped
      "nu[1]\t4 6\r\n"     // tabs, a carriage return
      "  x.y_2   2   2\n"  // leading blanks, a range of one line inside another
      "none 7 6";          // no draws, and no final line break
  std::vector<CodaIndexEntry> e = parse_coda_index(text, "i.ind");
  ASSERT_EQ(e.size(), 4u);
  const struct {
    const char* name;
    long first, last, line;
  } expected[] = {{"beta", 1, 3, 1}, {"nu[1]", 4, 6, 3}, {"x.y_2", 2, 2, 4}, {"none", 7, 6, 5}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(e[k].name, expected[k].name);
    EXPECT_EQ(e[k].first, expected[k].first) << e[k].name;
    EXPECT_EQ(e[k].last, expected[k].last) << e[k].name;
    EXPECT_EQ(e[k].index_line, expected[k].line) << e[k].name;
  }
}

TEST(CodaIndex, RefusesMalformedLines) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"beta 1\n", "i.ind line 1: expected a name, a first line and a last line, found 'beta 1'"},
      {"beta 1 3\nnu one 6\n", "i.ind line 2: expected a name, a first line and a last line"},
      {"beta 1 3 4\n", "expected a name, a first line and a last line"},  // a fourth field
      {"beta 1.5 3\n", "expected a name, a first line and a last line"},  // not whole
      {"beta 0 3\n", "i.ind line 1: beta starts at line 0, outside the output file"},
      {"beta -2 3\n", "beta starts at line -2"},
      {"beta 5 3\n", "i.ind line 1: beta has lines 5 to 3, which is not a range"},
  };
  for (const auto& c : cases)
    expect_input_error([&] { parse_coda_index(c.text, "i.ind"); }, c.message);
}

TEST(CodaOutput, ReadsValuesLineByLine) {
  EXPECT_EQ(parse_coda_output("     1 0.500000000000000\n     2 -1.25\r\n3\t2e-3\n\n\n", "o.out"),
            (std::vector<double>{0.5, -1.25, 0.002}));
  EXPECT_TRUE(parse_coda_output("", "o.out").empty());
}

TEST(CodaOutput, RefusesMalformedLines) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"     1 0.5\n     2 abc\n",
       "o.out line 2: expected a running number and a value, found '     2 abc'"},
      {"0.5\n", "o.out line 1: expected a running number and a value"},        // one field
      {"1 0.5 0.7\n", "o.out line 1: expected a running number and a value"},  // three fields
      {"1 0.5\n\n3 0.7\n", "o.out line 2: expected a running number"},         // a gap
      {"1 0.5x\n", "o.out line 1: expected a running number"},                 // trailing text
      {"1 nan\n", "o.out line 1: the value 'nan' is not a finite number"},
      {"1 -inf\n", "o.out line 1: the value '-inf' is not a finite number"},
  };
  for (const auto& c : cases)
    expect_input_error([&] { parse_coda_output(c.text, "o.out"); }, c.message);
}

TEST(CodaPairFiles, RangesInAnyOrderSelectTheirLines) {
  TempDir dir;
  dir.write("c.out", "1 10\n2 20\n3 30\n4 40\n5 50\n");
  dir.write("c.ind", "late 4 5\nearly 1 2\nall 1 5\nmiddle 3 3\n");
  CodaPair pair = read_coda_pair(dir.file("c.ind"), dir.file("c.out"));
  EXPECT_EQ(pair.name, "c");
  ASSERT_EQ(pair.quantities.size(), 4u);
  const struct {
    const char* name;
    std::vector<double> draws;
  } expected[] = {
      {"late", {40, 50}}, {"early", {10, 20}}, {"all", {10, 20, 30, 40, 50}}, {"middle", {30}}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(pair.quantities[k].name, expected[k].name);
    EXPECT_EQ(pair.quantities[k].draws, expected[k].draws) << expected[k].name;
  }
}

TEST(CodaPairFiles, RefusesMissingTruncatedAndEmptyFiles) {
  TempDir dir;
  dir.write("ok.out", "1 10\n2 20\n3 30\n");
  dir.write("long.ind", "a 1 2\nb 3 5\n");
  dir.write("empty.ind", "\n");
  dir.write("ok.ind", "a 1 3\n");
  const struct {
    const char* index;
    const char* output;
    std::string message;
  } cases[] = {
      {"long.ind", "ok.out",
       dir.file("ok.out") + ": has 3 lines, but " + dir.file("long.ind") +
           " line 2 puts b on lines 3 to 5; the output file is truncated"},
      {"missing.ind", "ok.out", dir.file("missing.ind") + ": cannot open: No such file"},
      {"ok.ind", "missing.out", dir.file("missing.out") + ": cannot open: No such file"},
      {"empty.ind", "ok.out", dir.file("empty.ind") + ": lists no quantities"},
  };
  for (const auto& c : cases)
    expect_input_error([&] { read_coda_pair(dir.file(c.index), dir.file(c.output)); }, c.message);
}

TEST(CodaPairText, RefusesOutputLinesThatTheIndexDoesNotAccountFor) {
  const std::string five = "1 10\n2 20\n3 30\n4 40\n5 50\n";
  const struct {
    const char* what;
    std::string index, output, message;
  } cases[] = {
      {"an index shorter than its output", "a 1 3\n", five,
       "o.out: lines 4 to 5 belong to no quantity of i.ind; the index is incomplete or belongs to "
       "another output file"},
      {"a line between two ranges", "a 1 2\nb 4 5\n", five,
       "o.out: line 3 belongs to no quantity of i.ind"},
      {"lines out of order", "a 1 3\n", "1 10\n3 30\n2 20\n",
       "o.out line 3: the running number 2 of a does not follow 3 (i.ind line 1 puts a on lines 1 "
       "to 3); the lines are out of order or the output mixes two files"},
      {"a range over two quantities", "a 1 6\n", "1 1\n2 2\n3 3\n1 4\n2 5\n3 6\n",
       "o.out line 4: the running number 1 of a does not follow 3"},
      {"a repeated number", "a 1 2\nb 3 5\n", "1 1\n2 2\n1 3\n1 4\n2 5\n",
       "o.out line 4: the running number 1 of b does not follow 1 (i.ind line 2"},
  };
  for (const auto& c : cases)
    expect_input_error([&] { parse_coda_pair(c.index, "i.ind", c.output, "o.out"); }, c.message);
  // Overlapping ranges, iteration numbers of a thinned chain, and an empty
  // range at the end are all accounted for.
  EXPECT_EQ(parse_coda_pair("a 1 3\nb 2 3\nc 4 3\n", "i.ind", "1001 1\n1011 2\n1021 3\n", "o.out")
                .quantities.size(),
            3u);
}

TEST(CodaFolder, PairsInTheirFixedOrder) {
  TempDir dir;
  for (const char* name : {"zeta", "sample_3", "alpha", "sample", "sample_2"}) {
    dir.write(std::string(name) + ".ind", "q 1 1\n");
    dir.write(std::string(name) + ".out", "1 1\n");
  }
  dir.write("log.out", "not CODA\n");  // an output without index that is not the samplers'
  dir.write("monit_mean", "");
  EXPECT_EQ(coda_pair_names(dir.path()),
            (std::vector<std::string>{"sample", "sample_2", "sample_3", "alpha", "zeta"}));
  EXPECT_EQ(read_coda_folder(dir.path()).size(), 5u);
}

TEST(CodaFolder, RefusesALostIndexAndAFolderWithoutPairs) {
  TempDir lost, empty;
  lost.write("sample.ind", "q 1 1\n");
  lost.write("sample.out", "1 1\n");
  lost.write("sample_2.out", "1 1\n");
  expect_input_error(
      [&] { coda_pair_names(lost.path()); },
      lost.file("sample_2.ind") + ": cannot open: the index of sample_2.out is missing");
  empty.write("notes.txt", "");
  expect_input_error([&] { read_coda_folder(empty.path()); },
                     empty.path() + ": holds no CODA index file");
}

}  // namespace
}  // namespace epifit::summary
