#include "platform/report_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/output_files.h"
#include "platform/platform.h"

namespace plat {

namespace {

std::string folderOf(const std::string& path) {
  const std::filesystem::path target(path);
  return target.has_parent_path() ? target.parent_path().string() : ".";
}

// Temporary files are ".diag-" and six of these, whatever the file's own
// name (a name the file system just accepts must still work), hidden.
constexpr char kTemporaryPrefix[] = ".diag-";
constexpr char kTemporaryLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTemporaryLength = 6;

std::string temporaryName(const std::string& folder) {
  static std::mt19937 pick{std::random_device{}()};
  std::string name = kTemporaryPrefix;
  for (size_t i = 0; i < kTemporaryLength; ++i) name += kTemporaryLetters[pick() % (sizeof kTemporaryLetters - 1)];
  return (std::filesystem::path(folder) / name).string();
}

bool isTemporaryName(const std::string& name) {
  const std::string prefix = kTemporaryPrefix;
  if (name.size() != prefix.size() + kTemporaryLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  return name.find_first_not_of(kTemporaryLetters, prefix.size()) == std::string::npos;
}

// A staged file is locked from before it has a name (or the moment it gets
// one) until it is in place: a temporary nobody holds locked belongs to a
// run that was killed. False when another holds the lock (a run taking the
// file away as a leftover); where files cannot be locked at all, none is
// ever taken away, and the file counts as locked.
bool lockStaged(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// A named temporary file, private, in `folder`, locked; -1 with errno. The
// lock comes a moment after the name: a file another run takes away as a
// leftover in that moment (it holds the lock) is given up for a new one.
int makeTemporary(const std::string& folder, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporaryName(folder);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fd;
    if (fd < 0) continue;
    if (lockStaged(fd)) return fd;
    close(fd);
  }
  errno = EEXIST;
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

// Gives the unnamed file `fd` the name `name` if nothing has it: 0 or the
// errno (EEXIST when the name is taken). Without the right to link by
// descriptor, through the process's own view of it.
int nameUnnamedAs(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Gives the unnamed file `fd` a temporary name in `folder`: 0 or the errno.
int nameUnnamed(int fd, const std::string& folder, std::string& temporary) {
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    temporary = temporaryName(folder);
    error = nameUnnamedAs(fd, temporary);
  }
  if (error) temporary.clear();
  return error;
}

// A temporary file left in a folder (by descriptor `dir`) is taken away when
// it is surely one of this user's killed runs: of the temporaries' own name
// form, a regular file of this user's with no other name, locked by no one
// (a run still writing holds the lock; where files cannot be locked, none is
// taken).
void removeIfLeftover(int dir, const char* name) {
  struct stat named{};
  if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st{};
  const bool leftover = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
                        flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Still the file at that name, checked last.
  if (leftover && fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
      named.st_ino == st.st_ino)
    unlinkat(dir, name, 0);
  close(fd);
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

void removeLeftoverTemporaries(const std::string& folder) {
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  const int listed = dup(dir);
  DIR* entries = listed >= 0 ? fdopendir(listed) : nullptr;
  if (!entries) {
    if (listed >= 0) close(listed);
    close(dir);
    return;
  }
  std::vector<std::string> found;
  while (const dirent* e = readdir(entries))
    if (isTemporaryName(e->d_name)) found.emplace_back(e->d_name);
  closedir(entries);
  for (const std::string& name : found) removeIfLeftover(dir, name.c_str());
  close(dir);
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
    lockStaged(staged.fd);  // nobody else can reach a file without a name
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
  bool placed = false;
  if (staged.temporary.empty()) {
    // Where nothing has the name yet, the unnamed file takes it at once: no
    // temporary name is ever seen. An earlier file can only be replaced by a
    // rename, from a temporary name.
    error = nameUnnamedAs(staged.fd, staged.path);
    placed = !error;
    if (error == EEXIST) error = nameUnnamed(staged.fd, folderOf(staged.path), staged.temporary);
  }
  if (!error && !placed && std::rename(staged.temporary.c_str(), staged.path.c_str()) != 0) error = errno;
  if (error && !staged.temporary.empty()) unlink(staged.temporary.c_str());
  // Closed (and so unlocked) only once it is in place.
  if (close(staged.fd) != 0 && !error) error = errno;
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
