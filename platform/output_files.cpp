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
  if (S_ISLNK(mode)) return "it is a symbolic link";
  return S_ISDIR(mode) ? "it is a directory" : "it is not a regular file";
}

// May someone else change what the names in the folder of `path` reach (the
// folder is another user's, or its group or everyone may write it)?
bool othersMayWriteFolder(const std::string& path) {
  const std::filesystem::path name(path);
  const std::string folder = name.has_parent_path() ? name.parent_path().string() : ".";
  struct stat st{};
  if (stat(folder.c_str(), &st) != 0) return false;  // the open that follows says why
  return st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// In a folder others may write, a regular file taken as an output must be
// this user's own and have no other name (another user could have made it,
// or linked it to a file of this user's elsewhere): false with the reason.
bool ownedAlone(int fd, std::string& reason) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid == geteuid() && st.st_nlink == 1)) return true;
  reason = st.st_uid != geteuid() ? "it belongs to another user, in a folder others may write"
                                  : "it has another name, in a folder others may write";
  return false;
}

// The output opened for writing, never through a final link, not emptied:
// in a folder others may write, a file made anew, or one of this user's own
// that has no other name. -1 with the reason.
int openOutputFile(const std::string& path, bool append, std::string& reason) {
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0);
  const bool shared = othersMayWriteFolder(path);
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 10; ++attempt) {
    fd = open(path.c_str(), flags | O_CREAT | (shared ? O_EXCL : 0), 0666);
    if (fd >= 0) return fd;
    if (!shared || errno != EEXIST) break;
    fd = open(path.c_str(), flags);
    if (fd < 0 && errno == ENOENT) continue;  // gone again: make it anew
  }
  if (fd < 0) {
    reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return -1;
  }
  if (!ownedAlone(fd, reason)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The noted file of the run, other than `path` itself, that the open file
// `fd` is, or nullptr: names checked at start may reach other files by now.
const RunFile* runFileOpenedAs(int fd, const std::string& path) {
  struct stat opened{};
  if (fstat(fd, &opened) != 0) return nullptr;
  // The file of the run noted under this name may be one other file.
  std::string mayBe;
  for (const RunFile& f : runFiles)
    if (f.path == path && !f.mayBe.empty()) mayBe = f.mayBe;
  for (const RunFile& f : runFiles) {
    struct stat st{};
    if (f.path != path && f.key != mayBe && stat(f.path.c_str(), &st) == 0 && st.st_dev == opened.st_dev &&
        st.st_ino == opened.st_ino)
      return &f;
  }
  return nullptr;
}

}  // namespace

void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means the descriptor is closed. Going up from 0 fills the lower numbers first,
    // which is what lets open() land on this one.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor: this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

namespace {

// `name` absolute and normalised, its final links followed as far as they
// go: a link that points at nothing yet still names the file it would make.
std::filesystem::path resolvedName(const std::string& name, std::error_code& ec) {
  namespace fs = std::filesystem;
  fs::path p = fs::absolute(name, ec);
  for (int hops = 0; !ec && hops < 40; ++hops) {
    std::error_code linkError;
    if (!fs::is_symlink(fs::symlink_status(p, linkError))) break;
    const fs::path target = fs::read_symlink(p, linkError);
    if (linkError) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return ec ? p : fs::weakly_canonical(p, ec);
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  std::error_code e1, e2;
  if (std::filesystem::equivalent(a, b, e1)) return true;
  const std::filesystem::path pa = resolvedName(a, e1);
  const std::filesystem::path pb = resolvedName(b, e2);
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
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !(discardOk && isDiscardDevice(st))) {
    reason = kindReason(st.st_mode);
    return false;
  }
  return true;
}

std::FILE* openOutput(const std::string& path, bool append, std::string& reason, bool discardOk) {
  if (!outputKindOk(path, reason, discardOk)) return nullptr;
  // Not emptied on opening: only once it is known to be a regular file (or a
  // discard device) and no other file of the run.
  const int fd = openOutputFile(path, append, reason);
  if (fd < 0) return nullptr;
  struct stat st{};
  const bool known = fstat(fd, &st) == 0;
  const bool discard = known && discardOk && isDiscardDevice(st);
  const RunFile* other = known && S_ISREG(st.st_mode) ? runFileOpenedAs(fd, path) : nullptr;
  if (!known || !(S_ISREG(st.st_mode) || discard) || other) {
    reason = !known ? std::strerror(errno) : other ? "it is the file " + other->key + " names" : kindReason(st.st_mode);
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

std::FILE* openOutputToRead(const std::string& path, std::string& reason, bool discardOk) {
  if (!outputKindOk(path, reason, discardOk)) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return nullptr;
  }
  struct stat st{};
  const bool known = fstat(fd, &st) == 0;
  const bool discard = known && discardOk && isDiscardDevice(st);
  const RunFile* other = known && S_ISREG(st.st_mode) ? runFileOpenedAs(fd, path) : nullptr;
  if (!known || !(S_ISREG(st.st_mode) || discard) || other ||
      (othersMayWriteFolder(path) && !ownedAlone(fd, reason))) {
    if (!known) reason = std::strerror(errno);
    else if (other) reason = "it is the file " + other->key + " names";
    else if (!S_ISREG(st.st_mode) && !discard) reason = kindReason(st.st_mode);
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "r");
  if (!file) {
    reason = std::strerror(errno);
    close(fd);
  }
  return file;
}

void addRunFile(const std::string& key, const std::string& path, bool written, const std::string& mayBe) {
  runFiles.push_back({key, path, written, mayBe});
}

const RunFile* runFileAt(const std::string& path) {
  // The result points into the vector, so a later addRunFile or resetRunFiles can invalidate it.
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
