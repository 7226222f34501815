// Physical mapping: windows onto physical ranges, the per-board window set,
// and the switching of the video BIOS ROM into view.
#pragma once

#include <cstdint>

#include "vidcheck/platform/window.h"

MappedWindow map(uint32_t physical, uint32_t size);
uint8_t unmap(MappedWindow window);
uint16_t getorbsel();
MappedWindow setorbsel(uint16_t selector, uint32_t physical, uint32_t size);
uint32_t vtop(uint16_t selector);
int freeOrbSel(uint16_t selector);

void initMapping();
void setPciMapping(int bus, int device, int slot);
void switchPciMapping(int bus, int device, int slot);
void mapBios();
void unmapBios();
