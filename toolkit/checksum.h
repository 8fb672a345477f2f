// Checksums that tie a run's record to the files it names, in the form
// `sha256sum` prints, so a user can check them with the usual tools.
#ifndef EPIFIT_TOOLKIT_CHECKSUM_H_
#define EPIFIT_TOOLKIT_CHECKSUM_H_

#include <cstdint>
#include <string>

namespace epifit {

struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

// Reads the whole file; throws InputError naming the file and the system's
// reason when it cannot be read.
FileDigest digest_file(const std::string& path);

// SHA-256 of a byte string, as lowercase hexadecimal.
std::string sha256_hex(const std::string& bytes);

}  // namespace epifit

#endif  // EPIFIT_TOOLKIT_CHECKSUM_H_
