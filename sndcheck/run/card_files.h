// The files that outlive a run: the loop counter and the card configuration.
#pragma once

#include <cstdint>

#include "sndcheck/pcibios/pcibios.h"

// The count in runSettings.countFile: the unsigned decimal number it begins
// with ("12abc" is 12, "+3" is 3); 0 when it cannot be opened or holds no
// number. A count one more would not fit (4294967295 or more, or negative) is
// named in a warning on standard error and counts as 0, so counting starts
// again at 1.
uint32_t readLoopCount();
void writeLoopCount(uint32_t count);

// Programs an unconfigured card (BAR0 still 0) from runSettings.configFile
// before it is looked up. 0 when the card was configured already or every
// write succeeded, else 1.
int configureCardFromFile();
// Saves the card's windows, its command byte before the run changed it, and
// its interrupt line to runSettings.configFile.
void saveCardConfig(const PciDevice& device, uint32_t ba0, uint32_t ba1);
