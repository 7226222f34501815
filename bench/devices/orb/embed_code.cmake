# Writes the assembled video BIOS code (IN) as a C++ source (OUT).
file(READ ${IN} hex HEX)
string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
file(WRITE ${OUT} "// Generated from bench/devices/orb/video_bios.asm at build time.
#include \"bench/devices/orb/video_bios.h\"

namespace bench {
const uint8_t kVideoBiosCode[] = {${bytes}};
const size_t kVideoBiosCodeSize = ${size};
}  // namespace bench
")
