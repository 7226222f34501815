// A mapped physical range: a selector (platform window handle) and an offset.
// Byte k of the range is reached at offset + k.
#pragma once

#include <cstdint>

#include "platform/platform.h"

struct MappedWindow {
  uint16_t selector;
  uint32_t offset;
};

inline bool isNull(MappedWindow w) { return w.selector == 0 && w.offset == 0; }
inline MappedWindow operator+(MappedWindow w, uint32_t k) { return {w.selector, w.offset + k}; }

inline uint8_t rdB(MappedWindow w, uint32_t k) { return plat::peekByte(w.selector, w.offset + k); }
inline uint16_t rdW(MappedWindow w, uint32_t k) { return plat::peekWord(w.selector, w.offset + k); }
inline uint32_t rdD(MappedWindow w, uint32_t k) { return plat::peekDword(w.selector, w.offset + k); }
inline void wrB(MappedWindow w, uint32_t k, uint8_t v) { plat::pokeByte(w.selector, w.offset + k, v); }
inline void wrW(MappedWindow w, uint32_t k, uint16_t v) { plat::pokeWord(w.selector, w.offset + k, v); }
inline void wrD(MappedWindow w, uint32_t k, uint32_t v) { plat::pokeDword(w.selector, w.offset + k, v); }
