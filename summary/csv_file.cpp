#include "summary/csv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "toolkit/textio.h"

namespace epifit::summary {

namespace {

namespace fs = std::filesystem;

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

[[noreturn]] void fail(const std::string& path, const char* action, int error) {
  throw OutputError(path + ": cannot " + action + ": " + std::strerror(error));
}

// The temporary file; removed unless it was renamed into place.
class Temporary {
 public:
  Temporary(const std::string& folder, const std::string& base, const std::string& target) {
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "%ld-%08x", static_cast<long>(::getpid()),
                    static_cast<unsigned>(device()));
      path_ = (fs::path(folder) / ("." + base + ".tmp-" + suffix)).string();
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) fail(target, "create", errno);
  }
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the file; false (with errno) when the close reports an error.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  void renamed() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

void write_csv_file(const std::string& path, const std::string& text) {
  struct stat target;
  const bool exists = ::lstat(path.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) fail(path, "create", errno);
  if (exists && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode))
    throw OutputError(path + ": is " + kind_of(target.st_mode) +
                      ", not a regular file; --csv replaces only a regular file (--csv - writes "
                      "to standard output)");

  const fs::path p(path);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  Temporary temp(folder, p.filename().string(), path);
  // The replacement keeps the permissions of the file it replaces.
  if (exists && S_ISREG(target.st_mode) && ::fchmod(temp.fd(), target.st_mode & 07777) != 0)
    fail(path, "create", errno);
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(temp.fd(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path, "write", errno);
    done += static_cast<std::size_t>(n);
  }
  // On disk before it takes the name, so that a crash cannot leave the name
  // on incomplete contents; file systems without fsync are let be.
  if (::fsync(temp.fd()) != 0 && errno != EINVAL && errno != EROFS) fail(path, "write", errno);
  if (!temp.close()) fail(path, "close", errno);
  if (::rename(temp.path().c_str(), path.c_str()) != 0) fail(path, "move into place", errno);
  temp.renamed();
  // The rename itself is made durable by syncing the folder; a failure here
  // leaves the complete file in place and is not worth an error.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace epifit::summary
