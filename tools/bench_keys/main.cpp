// bench_keys: the bench file's documents from the devices' fault
// declarations (the build makes the manual page and the fuzz dictionary and
// seed with it).
//   bench_keys man PAGE.in OUT | dict REST OUT | seed OUT | names | markdown
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/common/whole_file.h"
#include "tools/bench_keys/fault_docs.h"

namespace {

using tools::readFile;
using tools::writeFile;

int usage() {
  std::fprintf(stderr, "usage: bench_keys man PAGE.in OUT | dict REST OUT | seed OUT | names | markdown\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  std::string in, out, error;
  if (what == "names" && argc == 2) return std::cout << bench_keys::keyNames() ? 0 : 1;
  if (what == "markdown" && argc == 2) return std::cout << bench_keys::markdown() ? 0 : 1;
  if (what == "seed" && argc == 3) out = bench_keys::allFaultsSeed();
  else if ((what == "man" || what == "dict") && argc == 4) {
    if (!readFile(argv[2], in)) {
      std::fprintf(stderr, "bench_keys: cannot read %s\n", argv[2]);
      return 1;
    }
    if (what == "dict") out = bench_keys::dictionary(in);
    else if (!bench_keys::manualPage(in, out, error)) {
      std::fprintf(stderr, "bench_keys: %s: %s\n", argv[2], error.c_str());
      return 1;
    }
  } else {
    return usage();
  }
  const char* path = argv[argc - 1];
  if (!writeFile(path, out)) {
    std::fprintf(stderr, "bench_keys: cannot write %s\n", path);
    return 1;
  }
  return 0;
}
