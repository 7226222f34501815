// PLL search settings shared by the clock code, and the two searches that
// turn a wanted frequency into PLL register values.
#pragma once

#include <cstdint>

extern int32_t fRef;                 // reference oscillator in kHz
extern int32_t vcoMin, vcoMax;       // VCO limits of the current request
extern int32_t frequencyErrorRange;  // allowed output error in kHz; 0 = best fit
extern int32_t pllDisplayFlag;
extern double errPercentage;         // allowed error in percent of the request

// PLL selectors: the pixel sets, the system PLL and the video PLL.
enum PllSelector { PLL_A = 0, PLL_B = 1, PLL_C = 2, PLL_SYSTEM = 3, PLL_VIDEO = 4 };

// Garnet family: reference divider m, feedback divider n, post divider p.
constexpr uint32_t GARNET_M_MIN = 1, GARNET_M_MAX = 31;
constexpr uint32_t GARNET_N_MIN = 7, GARNET_N_MAX = 127;
// Topaz-class: feedback divider range, the search's own narrower rule, the
// M range top and the fallback for a negative bottom.
constexpr uint32_t TOPAZ_N_MIN = 0, TOPAZ_N_MAX = 125;
constexpr uint32_t TOPAZ_N_SEARCH_MIN = 3, TOPAZ_N_SEARCH_MAX = 122;
constexpr int32_t TOPAZ_M_MAX = 9, TOPAZ_M_FALLBACK = 0;

// What a search returns.
struct PllResult {
  uint32_t m = 0, n = 0, p = 0, s = 0;
  uint32_t fout = 0;  // the output the values really produce, kHz
  int found = 0;
};

void changePllErrorGarnet(int32_t errorRange, int32_t displayFlag, double percentage, int32_t calculMode);
// Sets vcoMin and vcoMax for a request on `clock` (a PllSelector).
void setVcoLimits(int clock);
// The VCO each family makes from its dividers, rounded to the nearest kHz.
uint32_t garnetVco(uint32_t m, uint32_t n);
uint32_t topazVco(uint32_t m, uint32_t n);
// Pure computation for every integrated-PLL chip that is not Topaz-class.
PllResult calculateGarnetPllReg(uint32_t fout);
// Topaz-class: programs each candidate on `clock` and keeps the first that
// locks over the whole margin.
PllResult calculateTopazNewWay(uint32_t fout, int clock);
struct MRange {
  int32_t low, high;
};
MRange topazMRestriction();
void resetPll();
