#include "vidcheck/diag/memtest.h"

#include "vidcheck/board/board.h"
#include "vidcheck/run/msg.h"

namespace {
constexpr uint32_t START_X = 0x2545F491, START_Y = 0x9E3779B9;
constexpr uint32_t BANK_BYTES = 0x800;

uint32_t widthOf(char type) { return type == 'b' ? 1 : type == 'w' ? 2 : type == 'l' ? 4 : 0; }

uint32_t readElement(MappedWindow w, uint32_t at, uint32_t width) {
  return width == 4 ? rdD(w, at) : width == 2 ? rdW(w, at) : rdB(w, at);
}

struct Generator {
  uint32_t x, y;
};
Generator saved() { return {rndX, rndY}; }
void restore(Generator g) { rndX = g.x, rndY = g.y; }

// One step of the generator, on a copy held in registers.
inline void step(Generator& g) {
  const uint32_t a = g.x << 1;
  g.y = a + (g.y >> 1);
  g.x = a ^ g.y;
}

// Dwords handed to the platform's string operations at a time.
constexpr uint32_t BLOCK_DWORDS = 1024;

// fillRndVram for dwords: the same writes in the same order, a block at a time.
void fillDwords(MappedWindow w, uint32_t size, uint32_t inv) {
  uint32_t block[BLOCK_DWORDS];
  Generator g = saved();
  for (uint32_t at = 0, n = size / 4; n;) {
    const uint32_t k = n < BLOCK_DWORDS ? n : BLOCK_DWORDS;
    for (uint32_t i = 0; i < k; ++i) {
      step(g);
      block[i] = g.x ^ inv;
    }
    restore(g);
    plat::pokeDwords(w.selector, w.offset + at, block, k);
    at += 4 * k;
    n -= k;
  }
}

// verRndV for dwords from `at` (< size) on: the same reads in the same order,
// a block at a time; the generator ends where the element by element walk
// leaves it.
int verDwords(MappedWindow w, uint32_t* position, uint32_t size, uint32_t inv, uint32_t m) {
  uint32_t expected[BLOCK_DWORDS];
  uint32_t at = *position;
  Generator g = saved();  // the expected value of the element at `at`
  for (uint32_t left = (size - at + 3) / 4;;) {
    const uint32_t k = left < BLOCK_DWORDS ? left : BLOCK_DWORDS;
    const Generator first = g;
    for (uint32_t i = 0; i < k; ++i) {
      if (i) step(g);
      expected[i] = g.x ^ inv;
    }
    uint32_t found = 0;
    if (const uint32_t matched = plat::compareDwords(w.selector, w.offset + at, expected, k, m, &found);
        matched < k) {
      g = first;
      for (uint32_t i = 0; i < matched; ++i) step(g);
      restore(g);
      at += 4 * matched;
      if (!memFailure.width) {
        const uint32_t fbStart = currentBoard ? currentBoard->fbWindow.offset : 0;
        memFailure = {w.offset - fbStart + at, 4, (rndX ^ inv) & m, found & m};
      }
      *position = at;
      return 1;
    }
    restore(g);
    left -= k;
    if (!left) {
      *position = at + 4 * (k - 1);
      return 0;
    }
    step(g);
    at += 4 * k;
  }
}
}  // namespace

uint32_t rndX = START_X, rndY = START_Y;
MemFailure memFailure = {};

uint32_t nextRandom() {
  const uint32_t a = rndX << 1;
  rndY = a + (rndY >> 1);
  rndX = a ^ rndY;
  return rndX;
}

void fillRndVram(MappedWindow w, uint32_t size, char type, int complement) {
  const uint32_t inv = complement ? 0xFFFFFFFF : 0;
  const uint32_t width = widthOf(type);
  if (!width) {
    reportMsg("fillRndVram() unknown accessType (%ld)\n", static_cast<long>(type));
    return;
  }
  if (width == 4) return fillDwords(w, size, inv);
  for (uint32_t at = 0, n = size / width; n; --n, at += width) {
    const uint32_t v = nextRandom() ^ inv;
    if (width == 4) wrD(w, at, v);
    else if (width == 2) wrW(w, at, static_cast<uint16_t>(v));
    else wrB(w, at, static_cast<uint8_t>(v));
  }
}

int verRndV(MappedWindow w, uint32_t* position, uint32_t size, char type, int complement, uint32_t mask) {
  const uint32_t inv = complement ? 0xFFFFFFFF : 0;
  const uint32_t width = widthOf(type);
  if (!width) {
    // Nothing can be compared: report and end the walk.
    reportMsg("verRndV(): unknown accessType (%ld)\n", static_cast<long>(type));
    *position = size;
    return 0;
  }
  const uint32_t m = width == 4 ? mask : width == 2 ? mask & 0xFFFF : mask & 0xFF;
  uint32_t at = *position;
  if (width == 4 && at < size && size <= 0xFFFFFFF0u) return verDwords(w, position, size, inv, m);
  for (;;) {
    if (const uint32_t read = readElement(w, at, width) & m; read != ((rndX ^ inv) & m)) {
      if (!memFailure.width) {
        const uint32_t fbStart = currentBoard ? currentBoard->fbWindow.offset : 0;
        memFailure = {w.offset - fbStart + at, width, (rndX ^ inv) & m, read};
      }
      *position = at;
      return 1;
    }
    if (at + width >= size) {
      *position = at;
      return 0;
    }
    nextRandom();
    at += width;
  }
}

uint32_t verRndVram(MappedWindow w, uint32_t size, char type, int complement, uint32_t mask) {
  uint32_t width = widthOf(type);
  if (!width) {
    reportMsg("verRndVram(): unknown accessType (%ld)\n", static_cast<long>(type));
    width = 4;
  }
  uint32_t position = 0, result = 0;
  while (position < size) {
    nextRandom();
    if (verRndV(w, &position, size, type, complement, mask)) result = 0xFF;
    position += width;
  }
  return result;
}

int memIntTest() {
  traceMsg(1, "memIntTest()\n");
  const BoardConfig& b = *currentBoard;
  const MappedWindow fb = b.fbWindow;
  const Generator s0 = saved();
  memFailure = {};
  fillRndVram(fb, b.fbSize, 'l', 0);
  restore(s0);
  if (verRndVram(fb, b.fbSize, 'l', 0, 0xFFFFFFFF)) return 1;
  restore(s0);
  fillRndVram(fb, b.fbSize, 'l', 1);
  restore(s0);
  if (verRndVram(fb, b.fbSize, 'l', 1, 0xFFFFFFFF)) return 1;
  uint32_t step = 0;
  if (b.interleave == 0) step = 2 * MB;
  else if (b.interleave == 1) step = 4 * MB;
  else {
    // No bank layout is known for other interleaves: the bank pass is skipped.
    reportMsg("memIntTest(): invalid interleave value (%d)\n", static_cast<int>(b.interleave));
    return 0;
  }
  for (uint32_t offset = 0; offset < b.fbSize; offset += step) {
    const Generator bank = saved();
    fillRndVram(fb + offset, BANK_BYTES, 'b', 0);
    restore(bank);
    if (verRndVram(fb + offset, BANK_BYTES, 'b', 0, 0xFF)) return 1;
  }
  return 0;
}

void resetMemtest() {
  memFailure = {};
  rndX = START_X;
  rndY = START_Y;
}
