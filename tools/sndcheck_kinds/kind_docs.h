// The documents that list sndcheck's test kinds, made from the rows of
// sndcheck/run/test_kinds.cpp: the initialisation file's fuzz dictionary
// and the manual page's test sections.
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

}  // namespace sndcheck_kinds
