/*
 * Answers a video BIOS interrupt request with one line on standard error and hands AX back
 * unchanged.
 */
#include "platform/linux/video_bios.h"

#include <cstdio>

namespace plat::linuxhw {

uint16_t callVideoBios(Host&, uint8_t interrupt, uint16_t ax, uint16_t, uint16_t, uint16_t) {
  std::fflush(stdout);
  std::fprintf(stderr, "linux: int %02xh AX=%04x not run: this build cannot run the board's video BIOS\n", interrupt,
               ax);
  return ax;
}

}  // namespace plat::linuxhw
