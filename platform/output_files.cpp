#include "platform/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/config/bench_config.h"
#include "platform/platform.h"

namespace plat {

namespace {

// The files noted for this run, in the order they were named.
std::vector<RunFile> runFiles;

std::string kindReason(mode_t mode) {
  return S_ISDIR(mode) ? "it is a directory" : "it is not a regular file";
}

}  // namespace

void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor: this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code e1, e2;
  if (fs::equivalent(a, b, e1)) return true;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a, e1), e1);
  const fs::path pb = fs::weakly_canonical(fs::absolute(b, e2), e2);
  return !e1 && !e2 && pa == pb;
}

bool isDiscardDevice(const struct stat& st) {
  // The memory devices: 3 null, 5 zero, 7 full (the others, such as mem and
  // port, reach the machine itself).
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
         (minor(st.st_rdev) == 3 || minor(st.st_rdev) == 5 || minor(st.st_rdev) == 7);
}

bool isDiscardDevice(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && isDiscardDevice(st);
}

bool outputKindOk(const std::string& path, std::string& reason, bool discardOk) {
  if (path.empty()) {
    reason = "not a file name";
    return false;
  }
  struct stat st{};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !(discardOk && isDiscardDevice(st))) {
    reason = kindReason(st.st_mode);
    return false;
  }
  return true;
}

std::FILE* openOutput(const std::string& path, bool append, std::string& reason, bool discardOk) {
  if (!outputKindOk(path, reason, discardOk)) return nullptr;
  // Not emptied on opening: only once it is known to be a regular file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0),
                      0666);
  if (fd < 0) {
    reason = std::strerror(errno);
    return nullptr;
  }
  struct stat st{};
  const bool known = fstat(fd, &st) == 0;
  const bool discard = known && discardOk && isDiscardDevice(st);
  if (!known || !(S_ISREG(st.st_mode) || discard)) {
    reason = known ? kindReason(st.st_mode) : std::strerror(errno);
    close(fd);
    return nullptr;
  }
  // A discard device has nothing to empty.
  if ((!append && !discard && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
    reason = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, append ? "a" : "w");
  if (!file) {
    reason = std::strerror(errno);
    close(fd);
  }
  return file;
}

void addRunFile(const std::string& key, const std::string& path, bool written) {
  runFiles.push_back({key, path, written});
}

const RunFile* runFileAt(const std::string& path) {
  for (const RunFile& f : runFiles)
    if (sameFile(path, f.path)) return &f;
  return nullptr;
}

std::string clashMessage(const std::string& key, const RunFile& other, const std::string& path) {
  return key + " names the same file as " + other.key + ": '" + printable(path) + "'";
}

void resetRunFiles() { runFiles.clear(); }

void checkEnvironmentFiles(const char* program) {
  const auto refuse = [program](const std::string& line) { plat::refuse(program, line); };
  const struct {
    const char* key;
    const char* what;  // for messages; nullptr: only read
  } variables[] = {{"DIAG_BENCH", nullptr}, {"DIAG_TRACE", "the trace file"}, {"DIAG_REPORT", "the report"}};
  for (const auto& v : variables) {
    const char* path = std::getenv(v.key);
    if (!path || !*path) continue;
    const bool written = v.what != nullptr;
    std::string reason;
    if (written && !outputKindOk(path, reason))
      refuse(std::string("cannot write ") + v.what + " '" + printable(path) + "': " + reason);
    // Two files that are only read may be one; a written one may be no other.
    for (const RunFile& f : runFiles)
      if ((written || f.written) && sameFile(path, f.path)) refuse(clashMessage(v.key, f, path));
    addRunFile(v.key, path, written);
  }
}

std::string printable(const std::string& text) { return bench::oneLine(text); }

}  // namespace plat
