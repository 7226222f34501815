#include "vidcheck/clock/pll.h"

int32_t fRef = 14318;
int32_t vcoMin = 50000, vcoMax = 220000;
int32_t frequencyErrorRange = 0;
int32_t pllDisplayFlag = 0;
double errPercentage = 0.0;

void changePllErrorGarnet(int32_t errorRange, int32_t displayFlag, double percentage, int32_t /*calculMode*/) {
  frequencyErrorRange = errorRange;
  pllDisplayFlag = displayFlag;
  errPercentage = percentage;
}

void resetPll() {
  fRef = 14318;
  vcoMin = 50000;
  vcoMax = 220000;
  frequencyErrorRange = 0;
  pllDisplayFlag = 0;
  errPercentage = 0.0;
}
