// Memory-controller defaults per chip: MCTLWTST, CRTCEXT6 and the memory
// type in the OPTION and OPTION2 registers.
#pragma once

#include <cstdint>

extern uint32_t mctlwtstDefault;
extern uint8_t crtcExt6Default;

void setDefaultMctl();
void setDefaultCrtcExt6();
int overwriteDefaultCrtcExt6(uint32_t hiprilvl, uint32_t maxhipri);
int setMemoryTypeJasper(uint32_t type, uint32_t option2Type);
int setMemoryTypeMarble(uint32_t type, uint32_t option2Type);
void resetMctl();
