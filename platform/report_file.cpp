#include "platform/report_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"

namespace plat {

namespace {

// A temporary file beside `path`, hidden, named after it; -1 with errno.
int makeTemporary(const std::string& path, std::string& temporary) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  return mkstemp(temporary.data());
}

std::string reasonOf(int error) { return error ? std::strerror(error) : "unknown error"; }

}  // namespace

bool checkOutputPath(const std::string& path, std::string& reason) {
  struct stat st{};
  if (path.empty() || path.back() == '/') {
    reason = "not a file name";
    return false;
  }
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    reason = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    return false;
  }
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
    std::fprintf(stderr, "%s: cannot write the report '%s': %s\n", program, path, reason.c_str());
    std::exit(kSetupFailed);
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

namespace plat {

namespace {

std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A file name as a relative link: every byte outside the safe set escaped.
std::string linkTo(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || std::strchr("-_.+", c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

bool writePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       std::string& reason) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
      "</title>\n<style>body{font-family:sans-serif}td{vertical-align:top;padding:6px;border-bottom:1px solid #ccc}"
      ".PASS{color:#070}.FAIL{color:#b00}img{max-width:640px;border:1px solid #888}</style></head>\n<body>\n<h1>" +
      escapeHtml(title) + "</h1>\n<table>\n<tr><th>Test</th><th>Verdict</th><th>Picture</th></tr>\n";
  for (const IndexRow& row : rows) {
    page += "<tr><td>" + escapeHtml(row.heading) + "</td><td class=\"" + escapeHtml(row.verdict) + "\">" +
            escapeHtml(row.verdict) + (row.message.empty() ? "" : "<br>" + escapeHtml(row.message)) + "</td><td>";
    for (const std::string& p : row.pictures)
      page += "<a href=\"" + linkTo(p) + "\"><img src=\"" + linkTo(p) + "\" alt=\"" + escapeHtml(p) + "\"></a><br>";
    if (row.pictures.empty()) page += "(no picture)";
    page += "</td></tr>\n";
  }
  page += "</table>\n</body></html>\n";
  return writeWhole((std::filesystem::path(folder) / "index.html").string(), page, reason);
}

std::vector<std::string> picturesNumbered(const std::string& folder, int first, int last) {
  std::vector<std::string> names;
  if (first > last) return names;
  std::vector<std::pair<int, std::string>> numbered;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    size_t digits = 0;
    while (digits < name.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
    if (digits < 3 || digits >= name.size() || name[digits] != '-') continue;
    const int number = std::atoi(name.substr(0, digits).c_str());
    if (number >= first && number <= last) numbered.emplace_back(number, name);
  }
  std::sort(numbered.begin(), numbered.end());
  for (auto& n : numbered) names.push_back(n.second);
  return names;
}

}  // namespace plat
