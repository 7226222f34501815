/*
 * Builds the index page as one string in memory and hands it to report_file to be put in place
 * whole. stagePictureIndex adds the header, then a table row per test with verdictCell's help, and
 * stops before the file takes its name; writePictureIndex goes on to commit it. Callers' text
 * passes through escapeHtml, and picture names in links through linkTo, so that their characters
 * are not read as markup.
 */
#include "platform/picture_index.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/output_files.h"
#include "platform/report_file.h"

namespace plat {

namespace {

// Each input character is handled once, so an ampersand written here is not escaped again. The
// single quote stays as it is: the result fits text and double-quoted attributes, not
// single-quoted ones.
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
      // Room for the percent sign, two digits and the terminator. A space becomes %20 and a slash
      // %2F, so `name` must be a plain file name, not a path.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

namespace {

// Verdict words serve as class names, so a renamed verdict needs its rule changed here. One with a
// space, "NOT TESTED", becomes two classes, hence the selector .NOT.TESTED.
const char* const kStyle =
    "body{font-family:sans-serif;margin:16px}"
    "h1{margin:0 0 8px}.verdict{padding:2px 10px;border-radius:4px;color:#fff;margin-left:12px}"
    ".verdict.PASS{background:#070}.verdict.FAIL,.verdict.ABORTED{background:#b00}.verdict.NOT.TESTED{background:#777}"
    "dl.head{display:grid;grid-template-columns:max-content auto;gap:2px 12px;margin:0 0 16px}dt{font-weight:bold}"
    "dd{margin:0}table.tests{border-collapse:collapse}"
    "table.tests td{vertical-align:top;padding:6px;border-bottom:1px solid #ccc}"
    "td.PASS{color:#070}td.FAIL{color:#b00;font-weight:bold}tr.FAIL{background:#fdecec}"
    "table.figures td{padding:0 8px 0 0;border:0;font-family:monospace;color:#222;font-weight:normal}"
    "table.figures tr.wrong td{color:#b00;font-weight:bold}"
    "img{max-width:640px;border:1px solid #888}tr.FAIL img{border:4px solid #b00}";

// A row's verdict, its message when it says more, and its figures.
std::string verdictCell(const IndexRow& row) {
  std::string cell = "<td class=\"" + escapeHtml(row.verdict) + "\">" + escapeHtml(row.verdict);
  if (!row.message.empty() && row.message != row.verdict) cell += "<br>" + escapeHtml(row.message);
  if (!row.figures.empty()) {
    cell += "<table class=\"figures\">";
    for (const IndexFact& f : row.figures)
      cell += std::string("<tr") + (f.wrong ? " class=\"wrong\"" : "") + "><td>" + escapeHtml(f.name) + "</td><td>" +
              escapeHtml(f.value) + "</td></tr>";
    cell += "</table>";
  }
  return cell + "</td>";
}

}  // namespace

bool stagePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       StagedFile& staged, std::string& reason, const std::string& verdict,
                       const std::vector<IndexFact>& facts) {
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
                     (verdict.empty() ? "" : ": " + escapeHtml(verdict)) + "</title>\n<style>" + kStyle +
                     "</style></head>\n<body>\n<h1>" + escapeHtml(title);
  if (!verdict.empty()) page += "<span class=\"verdict " + escapeHtml(verdict) + "\">" + escapeHtml(verdict) + "</span>";
  page += "</h1>\n";
  if (!facts.empty()) {
    page += "<dl class=\"head\">";
    for (const IndexFact& f : facts) page += "<dt>" + escapeHtml(f.name) + "</dt><dd>" + escapeHtml(f.value) + "</dd>";
    page += "</dl>\n";
  }
  page += "<table class=\"tests\">\n<tr><th>Test</th><th>Verdict</th><th>Picture</th></tr>\n";
  for (const IndexRow& row : rows) {
    page += "<tr class=\"" + escapeHtml(row.verdict) + "\"><td>" + escapeHtml(row.heading) + "</td>" + verdictCell(row) +
            "<td>";
    // Pictures of the comparison are left for the table below: with a, b, c, d kept and a, b, c
    // compared, only d is shown here.
    for (const std::string& p : row.pictures)
      if (std::find(row.comparison.begin(), row.comparison.end(), p) == row.comparison.end())
        page += "<a href=\"" + linkTo(p) + "\"><img src=\"" + linkTo(p) + "\" alt=\"" + escapeHtml(p) + "\"></a><br>";
    // Asks whether the row has pictures, not whether the loop showed one: a row with all of them
    // in the comparison gets no note.
    if (row.pictures.empty()) page += escapeHtml(row.noPicture);
    if (row.comparison.size() == 3) {
      // Captions go by position, so `comparison` must hold the engine's picture, the reference and
      // the difference in that order.
      static const char* const kCaptions[3] = {"drawn by the engine", "reference drawn by the processor",
                                               "pixels that differ"};
      page += "<table class=\"comparison\"><tr>";
      for (size_t k = 0; k < 3; ++k)
        page += "<td><a href=\"" + linkTo(row.comparison[k]) + "\"><img src=\"" + linkTo(row.comparison[k]) +
                "\" alt=\"" + escapeHtml(row.comparison[k]) + "\"></a><br>" + kCaptions[k] + "</td>";
      page += "</tr></table>";
    }
    page += "</td></tr>\n";
  }
  page += "</table>\n</body></html>\n";
  const std::string path = (std::filesystem::path(folder) / "index.html").string();
  // Needed here because stageWhole does not look at the run's noted files; on a clash `staged` is
  // left as the caller passed it.
  if (const RunFile* clash = runFileAt(path)) {
    reason = "index.html is the file " + clash->key + " names";
    return false;
  }
  return stageWhole(path, page, staged, reason);
}

bool writePictureIndex(const std::string& folder, const std::string& title, const std::vector<IndexRow>& rows,
                       std::string& reason, const std::string& verdict, const std::vector<IndexFact>& facts) {
  StagedFile staged;
  if (!stagePictureIndex(folder, title, rows, staged, reason, verdict, facts)) return false;
  // Held only for the commit, which may give a temporary name and then rename it; the old signal
  // mask returns after commitStaged is done.
  SignalsHeld held;
  return commitStaged(staged, reason);
}

}  // namespace plat
