#include "toolkit/checksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "toolkit/textio.h"

namespace epifit {
namespace {

// Published test vectors of SHA-256.
TEST(Checksum, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Checksum, FileDigestMatchesBytesAndSize) {
  const std::string path = testing::TempDir() + "checksum_test_file.txt";
  const std::string text(200000, 'x');  // more than one read buffer
  std::ofstream(path, std::ios::binary) << text;
  const FileDigest d = digest_file(path);
  EXPECT_EQ(d.size, text.size());
  EXPECT_EQ(d.sha256, sha256_hex(text));
  std::remove(path.c_str());
  EXPECT_THROW(digest_file(path), InputError);
}

}  // namespace
}  // namespace epifit
