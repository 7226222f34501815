#include "platform/report_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/output_files.h"
#include "platform/platform.h"

namespace plat {

namespace {

// A temporary file beside `path`, hidden, named after it; -1 with errno.
int makeTemporary(const std::string& path, std::string& temporary) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  temporary = (folder / name).string();
  return mkstemp(temporary.data());
}

std::string reasonOf(int error) { return error ? std::strerror(error) : "unknown error"; }

}  // namespace

bool checkOutputPath(const std::string& path, std::string& reason) {
  if (path.empty() || path.back() == '/') {
    reason = "not a file name";
    return false;
  }
  if (!outputKindOk(path, reason)) return false;
  std::string temporary;
  const int fd = makeTemporary(path, temporary);
  if (fd < 0) {
    reason = reasonOf(errno);
    return false;
  }
  close(fd);
  unlink(temporary.c_str());
  return true;
}

const char* reportPath(const char* program) {
  const char* path = std::getenv("DIAG_REPORT");
  if (!path || !*path) return nullptr;
  std::string reason;
  if (!checkOutputPath(path, reason)) {
    refuse(program, "cannot write the report '" + printable(path) + "': " + reason);
  }
  return path;
}

bool writeWhole(const std::string& path, const std::string& text, std::string& reason) {
  std::string temporary;
  const int fd = makeTemporary(path, temporary);
  if (fd < 0) {
    reason = reasonOf(errno);
    return false;
  }
  // mkstemp makes the file private; a report is as readable as any other
  // file the user writes.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!error && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && !error) error = errno;
  if (!error && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    unlink(temporary.c_str());
    reason = reasonOf(error);
    return false;
  }
  return true;
}

}  // namespace plat
