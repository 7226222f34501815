/*
 * Keeps a run's pictures as numbered files in the folder DIAG_SNAPSHOTS names. pictureFolderOpen
 * resets the three variables below, which saving and describing then share; while `folder` is
 * empty a save does nothing. A save is checked against the run's noted files before it is opened,
 * and only a complete write enters the list given to the report.
 */
#include "platform/picture_folder.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/output_files.h"
#include "platform/report_file.h"

namespace plat {

namespace {
std::string folder;
int numbered = 0;               // pictures numbered so far, written or not
std::vector<std::string> kept;  // the names of the pictures written, in order
}  // namespace

bool pictureFolderOpen(std::string& error) {
  folder.clear();
  numbered = 0;
  kept.clear();
  const char* f = std::getenv("DIAG_SNAPSHOTS");
  if (!f || !*f) return true;
  std::error_code ec;
  std::filesystem::create_directories(f, ec);
  if (!std::filesystem::is_directory(f)) {
    error = "cannot use the snapshot folder '" + printable(f) + "'";
    return false;
  }
  folder = f;
  return true;
}

bool pictureFolderWanted() { return !folder.empty(); }

std::string pictureFileName(int number, const char* name) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%03d-", number);
  std::string file = prefix;
  // A slash becomes '_' too, so a name cannot lead into another folder: 7 and "a/b c" give
  // "007-a_b_c".
  for (const char* c = name; *c; ++c) file += std::isalnum(static_cast<unsigned char>(*c)) || std::strchr(".-_", *c) ? *c : '_';
  return file;
}

std::FILE* openPicture(const std::string& path, std::string& reason) {
  if (const RunFile* clash = runFileAt(path)) {
    reason = "it is the file " + clash->key + " names";
    return nullptr;
  }
  return openOutput(path, false, reason);
}

bool writePicture(const std::string& path, const std::string& content, std::string& reason) {
  std::FILE* out = openPicture(path, reason);
  if (!out) return false;
  // Cleared so that a short write which sets no errno is not explained by an older error.
  errno = 0;
  bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
  written = std::fflush(out) == 0 && written;
  if (!written) reason = errno ? std::strerror(errno) : "write error";
  // Closed even after a failed write, whose reason is then kept.
  if (std::fclose(out) != 0 && written) {
    written = false;
    reason = std::strerror(errno);
  }
  return written;
}

void pictureFolderSave(const char* name, const std::string& content) {
  if (folder.empty()) return;
  // The number is spent even if writing fails: after a failed 002 the next picture is 003.
  const std::string file = pictureFileName(++numbered, name);
  const std::string path = folder + "/" + file;
  std::string reason;
  if (writePicture(path, content, reason)) {
    kept.push_back(file);
    return;
  }
  std::fprintf(stderr, "cannot write the snapshot '%s': %s\n", printable(path).c_str(), reason.c_str());
}

void pictureFolderDescribe(RunInfo& info) {
  info.snapshotFolder = folder;
  info.pictures = kept;
}

}  // namespace plat
