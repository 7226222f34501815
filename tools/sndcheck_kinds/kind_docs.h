// The documents that list sndcheck's test kinds, made from the rows of
// sndcheck/run/test_kinds.cpp: the initialisation file's fuzz dictionary,
// the manual page's test sections and the report schema's test ids and names.
#pragma once

#include <string>

namespace sndcheck_kinds {

// The hand-kept entries `rest` (what no kind declares), then each kind's
// section name and the keys its section reads ("KEY="), each entry once.
std::string dictionary(const std::string& rest);

// The manual page from its source: the line `.\" @TEST_SECTIONS@` becomes
// one entry per kind, in the table's order (its section, RUN's default where
// it is not 0, its keys as the row describes them). False, with `error`,
// when the page has not that line once.
bool manualPage(const std::string& page, std::string& out, std::string& error);

// The report schema from its source: the strings "@SNDCHECK_TEST_IDS@" and
// "@SNDCHECK_TEST_NAMES@" become the lists of the kinds' types and names, in
// the table's order. False, with `error`, when either is not there once.
bool reportSchema(const std::string& source, std::string& out, std::string& error);

}  // namespace sndcheck_kinds
