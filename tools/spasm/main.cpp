// spasm <source.asm> <output.cpp> <symbol>: assembles the signal processor's
// program into C++ source that defines the image as an array named <symbol>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/spasm/assembler.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: spasm <source.asm> <output.cpp> <symbol>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "spasm: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  auto image = spasm::assemble(text.str(), error);
  if (!image) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << spasm::imageSource(*image, argv[3], std::filesystem::path(argv[1]).filename().string());
  out.close();
  if (!out) {
    std::fprintf(stderr, "spasm: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
