// PLL search settings shared by the clock code.
#pragma once

#include <cstdint>

extern int32_t fRef;                 // reference oscillator in kHz
extern int32_t vcoMin, vcoMax;       // VCO limits of the current request
extern int32_t frequencyErrorRange;  // allowed output error in kHz; 0 = best fit
extern int32_t pllDisplayFlag;
extern double errPercentage;         // allowed error in percent of the request

void changePllErrorGarnet(int32_t errorRange, int32_t displayFlag, double percentage, int32_t calculMode);
void resetPll();
