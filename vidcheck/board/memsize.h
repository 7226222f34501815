// Frame-buffer size detection by writing markers at candidate sizes.
#pragma once

#include <cstdint>

#include "vidcheck/platform/window.h"

uint32_t checkMemoryQty(int slot);
int checkLocation(MappedWindow window, uint32_t size);
uint32_t findMemoryQteInOneShot(MappedWindow window, uint32_t maxSize);
