#include "vidcheck/platform/timing.h"

#include "platform/platform.h"

uint32_t tickTotal = 0;
uint8_t savedPortB = 0;

namespace {

// A rising edge on the gate starts the one-shot count from 0xFFFF.
void trigger() {
  uint8_t b = plat::inByte(0x61);
  plat::outByte(0x61, static_cast<uint8_t>(b & ~1));
  plat::outByte(0x61, static_cast<uint8_t>(b | 1));
}

// Steps shared by timerRead and timerStop: the count read through a latch.
uint16_t latchedCount() {
  plat::inByte(0x42);
  plat::inByte(0x42);
  for (int i = 0; i < 4; ++i) plat::outByte(0x42, 0xFF);
  plat::outByte(0x43, 0x80);
  uint16_t low = plat::inByte(0x42);
  uint16_t high = plat::inByte(0x42);
  return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace

void timerStart() {
  savedPortB = plat::inByte(0x61);
  tickTotal = 0;
  plat::outByte(0x43, 0xB2);
  plat::outByte(0x42, 0xFF);
  plat::outByte(0x42, 0xFF);
  trigger();
}

uint32_t timerRead() {
  uint16_t count = latchedCount();
  uint32_t elapsed = 0xFFFFu - count;
  if (count & 0x8000) return tickTotal + elapsed;
  // Retrigger at half the range so the count never runs out between reads.
  trigger();
  tickTotal += elapsed;
  return tickTotal;
}

uint32_t timerStop() {
  uint16_t count = latchedCount();
  tickTotal += 0xFFFFu - count;
  plat::outByte(0x61, savedPortB);
  return tickTotal;
}

void delayMs(uint32_t n) {
  if (n) plat::delayMicroseconds(static_cast<uint64_t>(n) * 1000);
}

void resetTiming() {
  tickTotal = 0;
  savedPortB = 0;
}
