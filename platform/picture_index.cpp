#include "platform/picture_index.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/output_files.h"
#include "platform/report_file.h"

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

bool stagePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       StagedFile& staged, std::string& reason) {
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
  const std::string path = (std::filesystem::path(folder) / "index.html").string();
  if (const RunFile* clash = runFileAt(path)) {
    reason = "index.html is the file " + clash->key + " names";
    return false;
  }
  return stageWhole(path, page, staged, reason);
}

bool writePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       std::string& reason) {
  StagedFile staged;
  if (!stagePictureIndex(folder, title, rows, staged, reason)) return false;
  SignalsHeld held;
  return commitStaged(staged, reason);
}

}  // namespace plat
