#include "vidcheck/diag/memtest.h"

#include <emmintrin.h>

#include <algorithm>
#include <vector>

#include "vidcheck/board/board.h"
#include "vidcheck/platform/msg.h"

namespace {
constexpr uint32_t START_X = 0x2545F491, START_Y = 0x9E3779B9;
constexpr uint32_t BANK_BYTES = 0x800;

uint32_t widthOf(char type) { return type == 'b' ? 1 : type == 'w' ? 2 : type == 'l' ? 4 : 0; }

uint32_t readElement(MappedWindow w, uint32_t at, uint32_t width) {
  return width == 4 ? rdD(w, at) : width == 2 ? rdW(w, at) : rdB(w, at);
}

struct Generator {
  uint32_t x, y;
  bool operator==(const Generator&) const = default;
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
// Blocks worked out side by side from their marks.
constexpr uint32_t SIDE_BY_SIDE = 4;

// The generator state before each block of the last dword fill: every later
// pass over the same sequence (the check, the complement's fill and check
// all start where the fill started) takes the blocks' values from these
// four at a time instead of one element after the other. Its values and
// the accesses stay the same.
std::vector<Generator> marks;

// The state before block `b` of a sequence whose block `b` starts from `g`
// is known from the marks (the rest of them then hold for it too).
bool marked(uint32_t b, Generator g) { return b < marks.size() && marks[b] == g; }

// `n` values from state `g` on, each taken after a step; g ends after the last.
void serial(Generator& g, uint32_t* out, uint32_t n, uint32_t inv) {
  for (uint32_t i = 0; i < n; ++i) {
    step(g);
    out[i] = g.x ^ inv;
  }
}

// Blocks b .. b + 3 (whole, marked) side by side, one block in each lane of
// a vector: out[j * BLOCK_DWORDS + i] is element i of block b + j (every
// four steps the lanes are turned into four elements of each block).
// Returns the state after the last of them.
Generator sideBySide(uint32_t b, uint32_t inv, uint32_t* out) {
  static_assert(BLOCK_DWORDS % 4 == 0 && SIDE_BY_SIDE == 4);
  const Generator* m = &marks[b];
  auto lanes = [](uint32_t l0, uint32_t l1, uint32_t l2, uint32_t l3) {
    return _mm_setr_epi32(static_cast<int>(l0), static_cast<int>(l1), static_cast<int>(l2), static_cast<int>(l3));
  };
  __m128i x = lanes(m[0].x, m[1].x, m[2].x, m[3].x), y = lanes(m[0].y, m[1].y, m[2].y, m[3].y);
  const __m128i invert = _mm_set1_epi32(static_cast<int>(inv));
  for (uint32_t i = 0; i < BLOCK_DWORDS; i += 4) {
    __m128i v[4];  // v[k]: element i + k of each block
    for (__m128i& e : v) {
      const __m128i a = _mm_slli_epi32(x, 1);
      y = _mm_add_epi32(a, _mm_srli_epi32(y, 1));
      x = _mm_xor_si128(a, y);
      e = _mm_xor_si128(x, invert);
    }
    const __m128i low01 = _mm_unpacklo_epi32(v[0], v[1]), low23 = _mm_unpacklo_epi32(v[2], v[3]);
    const __m128i high01 = _mm_unpackhi_epi32(v[0], v[1]), high23 = _mm_unpackhi_epi32(v[2], v[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi64(low01, low23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + BLOCK_DWORDS + i), _mm_unpackhi_epi64(low01, low23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * BLOCK_DWORDS + i), _mm_unpacklo_epi64(high01, high23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * BLOCK_DWORDS + i), _mm_unpackhi_epi64(high01, high23));
  }
  return {static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(x, 0xFF))),
          static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(y, 0xFF)))};
}

// Whether blocks b .. b + 3 of `total` dwords are whole and marked.
bool fourMarked(uint32_t b, uint32_t total) {
  return b + SIDE_BY_SIDE <= marks.size() && uint64_t{b + SIDE_BY_SIDE} * BLOCK_DWORDS <= total;
}

// fillRndVram for dwords: the same writes in the same order, a block at a time.
void fillDwords(MappedWindow w, uint32_t size, uint32_t inv) {
  static uint32_t values[SIDE_BY_SIDE * BLOCK_DWORDS];
  Generator g = saved();
  const uint32_t total = size / 4;
  if (!marked(0, g)) marks.clear();
  for (uint32_t b = 0, at = 0; uint64_t{b} * BLOCK_DWORDS < total;) {
    if (marked(b, g) && fourMarked(b, total)) {
      g = sideBySide(b, inv, values);
      for (uint32_t j = 0; j < SIDE_BY_SIDE; ++j, at += 4 * BLOCK_DWORDS)
        plat::pokeDwords(w.selector, w.offset + at, values + j * BLOCK_DWORDS, BLOCK_DWORDS);
      b += SIDE_BY_SIDE;
      continue;
    }
    if (b == marks.size()) marks.push_back(g);
    const uint32_t k = std::min(BLOCK_DWORDS, total - b * BLOCK_DWORDS);
    serial(g, values, k, inv);
    plat::pokeDwords(w.selector, w.offset + at, values, k);
    at += 4 * k;
    ++b;
  }
  restore(g);
}

// verRndV for dwords from `at` (< size) on: the same reads in the same order,
// a block at a time; the generator ends where the element by element walk
// leaves it.
int verDwords(MappedWindow w, uint32_t* position, uint32_t size, uint32_t inv, uint32_t m) {
  static uint32_t expected[SIDE_BY_SIDE * BLOCK_DWORDS];
  uint32_t at = *position;
  Generator g = saved();  // the expected value of the element at `at`
  // The marks hold for this walk when the one of its first block, stepped
  // once, is the generator now.
  bool fromMarks = false;
  if (at % (4 * BLOCK_DWORDS) == 0 && at / (4 * BLOCK_DWORDS) < marks.size()) {
    Generator first = marks[at / (4 * BLOCK_DWORDS)];
    step(first);
    fromMarks = first == g;
  }
  for (uint32_t left = (size - at + 3) / 4;;) {
    const uint32_t b = at / (4 * BLOCK_DWORDS);
    const Generator start = g;
    uint32_t k;
    if (fromMarks && at % (4 * BLOCK_DWORDS) == 0 && fourMarked(b, at / 4 + left)) {
      k = SIDE_BY_SIDE * BLOCK_DWORDS;
      g = sideBySide(b, inv, expected);
    } else {
      k = std::min(left, BLOCK_DWORDS);
      expected[0] = g.x ^ inv;
      serial(g, expected + 1, k - 1, inv);
    }
    uint32_t found = 0;
    if (const uint32_t matched = plat::compareDwords(w.selector, w.offset + at, expected, k, m, &found);
        matched < k) {
      g = start;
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
MemoryMap memoryMap = {};

namespace {
// The generator state the last memIntTest started from.
Generator testStart = {START_X, START_Y};

void noteWrong(uint32_t offset, uint32_t width, uint32_t difference) {
  MemoryMap& m = memoryMap;
  if (!m.errors || offset < m.firstOffset) m.firstOffset = offset;
  if (!m.errors || offset > m.lastOffset) m.lastOffset = offset;
  ++m.errors;
  for (uint32_t b = 0; b < 8 * width; ++b)
    if ((difference >> b) & 1) {
      const uint32_t line = (offset & 7) * 8 + b;  // the element's bits on the 64-bit data bus
      m.failingLines |= uint64_t{1} << line;
    }
}

// Checks `size` bytes at `w` against the sequence from `g` on, as the fill
// from `g` wrote them, and notes every wrong element; `g` ends after them.
void mapDwords(MappedWindow w, uint32_t base, uint32_t size, uint32_t inv, Generator& g) {
  static uint32_t expected[BLOCK_DWORDS], read[BLOCK_DWORDS];
  for (uint32_t at = 0; at < size;) {
    const uint32_t k = std::min(BLOCK_DWORDS, (size - at) / 4);
    if (!k) break;
    serial(g, expected, k, inv);
    plat::peekDwords(w.selector, w.offset + at, read, k);
    for (uint32_t i = 0; i < k; ++i)
      if (read[i] != expected[i]) noteWrong(base + at + 4 * i, 4, read[i] ^ expected[i]);
    at += 4 * k;
  }
}

void mapBytes(MappedWindow w, uint32_t base, Generator& g) {
  for (uint32_t at = 0; at < BANK_BYTES; ++at) {
    step(g);
    const uint8_t want = static_cast<uint8_t>(g.x), got = rdB(w, at);
    if (got != want) noteWrong(base + at, 1, static_cast<uint32_t>(got ^ want));
  }
}
}  // namespace

void mapMemoryFaults() {
  const BoardConfig& b = *currentBoard;
  const MappedWindow fb = b.fbWindow;
  const Generator kept = saved();
  memoryMap = {};
  memoryMap.mapped = true;
  for (const uint32_t inv : {0u, 0xFFFFFFFFu}) {
    restore(testStart);
    fillRndVram(fb, b.fbSize, 'l', inv ? 1 : 0);
    Generator g = testStart;
    mapDwords(fb, 0, b.fbSize, inv, g);
  }
  const uint32_t bank = b.interleave == 0 ? 2 * MB : b.interleave == 1 ? 4 * MB : 0;
  for (uint32_t offset = 0; bank && offset < b.fbSize; offset += bank) {
    const Generator start = saved();
    fillRndVram(fb + offset, BANK_BYTES, 'b', 0);
    Generator g = start;
    mapBytes(fb + offset, offset, g);
    restore(g);
  }
  restore(kept);
}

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
  testStart = s0;
  memFailure = {};
  memoryMap = {};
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
  memoryMap = {};
  testStart = {START_X, START_Y};
  marks.clear();
  rndX = START_X;
  rndY = START_Y;
}
