#include "platform/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/output_files.h"
#include "platform/platform.h"

namespace plat {

namespace {

std::string folderOf(const std::string& path) {
  const std::filesystem::path target(path);
  return target.has_parent_path() ? target.parent_path().string() : ".";
}

// A name for a temporary file in `folder`, short whatever the file's own
// name (a name the file system just accepts must still work), hidden.
std::string temporaryName(const std::string& folder) {
  static std::mt19937 pick{std::random_device{}()};
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".diag-";
  for (int i = 0; i < 6; ++i) name += letters[pick() % (sizeof letters - 1)];
  return (std::filesystem::path(folder) / name).string();
}

// A named temporary file, private, in `folder`; -1 with errno.
int makeTemporary(const std::string& folder, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporaryName(folder);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// An unnamed file in `folder`, as readable as any file the user writes; -1
// with errno (EOPNOTSUPP and the like where the folder has none).
int makeUnnamed(const std::string& folder) {
  return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

bool unnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

std::string reasonOf(int error) { return error ? std::strerror(error) : "unknown error"; }

// An existing file the user may not write is not replaced behind its back.
bool mayReplace(const std::string& path, std::string& reason) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
  reason = reasonOf(errno);
  return false;
}

// 0, or the errno of the first write that failed.
int writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(n);
  }
  return fsync(fd) != 0 ? errno : 0;
}

// Gives the unnamed file `fd` a temporary name in `folder`: 0 or the errno.
int nameUnnamed(int fd, const std::string& folder, std::string& temporary) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  errno = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporaryName(folder);
    if (linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) continue;
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  temporary.clear();
  return error;
}

}  // namespace

SignalsHeld::SignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

bool checkOutputPath(const std::string& path, std::string& reason) {
  if (path.empty() || path.back() == '/') {
    reason = "not a file name";
    return false;
  }
  if (!outputKindOk(path, reason) || !mayReplace(path, reason)) return false;
  const std::string folder = folderOf(path);
  int fd = makeUnnamed(folder);
  if (fd < 0 && unnamedUnsupported(errno)) {
    std::string temporary;
    fd = makeTemporary(folder, temporary);
    if (fd >= 0) unlink(temporary.c_str());
  }
  if (fd < 0) {
    reason = reasonOf(errno);
    return false;
  }
  close(fd);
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

bool stageWhole(const std::string& path, const std::string& text, StagedFile& staged, std::string& reason) {
  staged = StagedFile{path, -1, {}};
  if (!mayReplace(path, reason)) return false;
  const std::string folder = folderOf(path);
  int error = 0;
  staged.fd = makeUnnamed(folder);
  if (staged.fd < 0 && unnamedUnsupported(errno)) {
    // A named temporary is seen by a kill: held off while it exists unfinished.
    SignalsHeld held;
    staged.fd = makeTemporary(folder, staged.temporary);
    if (staged.fd >= 0) {
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(staged.fd, 0666 & ~mask);
      error = writeAll(staged.fd, text);
      if (error) unlink(staged.temporary.c_str());
    }
  } else if (staged.fd >= 0) {
    error = writeAll(staged.fd, text);
  }
  if (staged.fd < 0) error = errno;
  if (error) {
    if (staged.fd >= 0) close(staged.fd);
    staged = StagedFile{path, -1, {}};
    reason = reasonOf(error);
    return false;
  }
  return true;
}

bool commitStaged(StagedFile& staged, std::string& reason) {
  int error = 0;
  if (staged.temporary.empty()) error = nameUnnamed(staged.fd, folderOf(staged.path), staged.temporary);
  if (close(staged.fd) != 0 && !error) error = errno;
  if (!error && std::rename(staged.temporary.c_str(), staged.path.c_str()) != 0) error = errno;
  if (error && !staged.temporary.empty()) unlink(staged.temporary.c_str());
  staged = StagedFile{staged.path, -1, {}};
  if (error) reason = reasonOf(error);
  return !error;
}

void discardStaged(StagedFile& staged) {
  if (staged.fd >= 0) close(staged.fd);
  if (!staged.temporary.empty()) unlink(staged.temporary.c_str());
  staged = StagedFile{staged.path, -1, {}};
}

bool writeWhole(const std::string& path, const std::string& text, std::string& reason) {
  StagedFile staged;
  if (!stageWhole(path, text, staged, reason)) return false;
  SignalsHeld held;
  return commitStaged(staged, reason);
}

}  // namespace plat
