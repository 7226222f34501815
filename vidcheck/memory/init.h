// Memory initialisation for the board's own high-resolution mode (SGRAM,
// WRAM, DDR) and the power sequences of the boards with power modes.
#pragma once

#include <cstdint>

enum PowerMode {
  POWER_DOWN_FROM_EXTERN = 0,
  POWER_UP_FROM_EXTERN = 1,
  POWER_DOWN_FROM_SETHIRES = 2,
  POWER_UP_FROM_SETHIRES = 3,
};

// Refresh count for the current board's engine clock.
int32_t refreshCount();
void initSgram();
void initWram();
void initDdram();
void powerUpMemory();
void powerDownDDRMemory();
int setPowerMode(int mode);
