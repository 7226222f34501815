// sndcheck_kinds: the documents that list sndcheck's test kinds, from the
// rows of its table (the build makes the manual page and the report schema
// with it, the fuzz build the initialisation file's dictionary).
//   sndcheck_kinds man PAGE.in OUT | schema SCHEMA.in OUT | dict REST OUT
#include <cstdio>
#include <string>

#include "tools/common/whole_file.h"
#include "tools/sndcheck_kinds/kind_docs.h"

using tools::readFile;
using tools::writeFile;

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if ((what != "dict" && what != "man" && what != "schema") || argc != 4) {
    std::fprintf(stderr, "usage: sndcheck_kinds man PAGE.in OUT | schema SCHEMA.in OUT | dict REST OUT\n");
    return 2;
  }
  std::string in, out, error;
  if (!readFile(argv[2], in)) {
    std::fprintf(stderr, "sndcheck_kinds: cannot read %s\n", argv[2]);
    return 1;
  }
  if (what == "dict") {
    out = sndcheck_kinds::dictionary(in);
  } else if (!(what == "man" ? sndcheck_kinds::manualPage(in, out, error)
                              : sndcheck_kinds::reportSchema(in, out, error))) {
    std::fprintf(stderr, "sndcheck_kinds: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  if (!writeFile(argv[3], out)) {
    std::fprintf(stderr, "sndcheck_kinds: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
