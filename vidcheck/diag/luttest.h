// The look-up-table test: walking-one and walking-zero colours written into
// every palette entry and read back.
#pragma once

#include <cstdint>

int lutTest();
// The bits of the last lutTest's values (red in bits 0-7, green 8-15,
// blue 16-23) that read back wrong in any entry.
extern uint32_t lutWrongBits;
