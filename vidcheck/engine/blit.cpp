/*
 * Programs the drawing engine for screen copies and moves images between the frame buffer and
 * ioBuffer. Each operation builds its register values in the shadows, then writes them out, with
 * the START write last among the parameters it depends on. doIdump sizes the buffer with drawDump
 * and fills it through the engine or through doIdumpManually; doIload later sends the same words
 * back. ioBufferInUse and ioBufferWords link the two, so a load without an earlier dump only
 * returns its word count.
 */
#include "vidcheck/engine/blit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/display/access.h"
#include "vidcheck/display/host_regs.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/platform/msg.h"

uint32_t* ioBuffer = nullptr;
uint32_t ioBufferSize = 0;
uint32_t ioBufferWords = 0;
uint8_t ioBufferInUse = 0;

namespace {

constexpr uint32_t RPL = 0, RSTR = 1;
// Polls of the FIFO status for one word of an engine dump.
constexpr uint32_t DUMP_WORD_POLLS = 0x10000;

// 32-bit words per line of the last dump (for the manual dump).
uint32_t dumpWordsPerLine = 0;

void setDwgctlBits(uint32_t mask, uint32_t shift, uint32_t value) { setShadowBits(DWGCTL, mask, shift, value); }

// Bits per pixel of a source format; format 2, and 7 in a dump, follow the
// pixel width (MACCESS code). 0 for an unknown pixel-width code.
uint32_t formatBits(uint32_t format, uint32_t pwCode, bool forLoad) {
  // Indexed by the MACCESS code, which is not in order of size: code 2 is 32 bits and code 3 is
  // 24.
  static const uint32_t kByCode[4] = {8, 16, 32, 24};
  switch (format) {
    case 0:
    case 4: return 1;
    case 3: return 32;
    // A load always takes format 7 as 32 bits, while a dump falls through to the pixel width.
    case 7:
      if (forLoad) return 32;
      [[fallthrough]];
    case 2:
      if (pwCode > 3) {
        reportMsg("drawDump(): error in pwidth\n");
        return 0;
      }
      return kByCode[pwCode];
    case 11:
    case 15: return 24;
    case 14: return 16;
    default: return 0;
  }
}

void writePlnwtFourTimes() {
  for (int i = 0; i < 4; ++i) writeShadow(PLNWT);
}

uint32_t unitSize(const char* unit) {
  switch (unit ? unit[0] : 0) {
    case 'b':
    case 'B':
    case 'o':
    case 'O': return 1;
    case 'w':
    case 'W':
    case 'm':
    case 'M': return 2;
    case 'd':
    case 'D':
    case 'l':
    case 'L': return 4;
    default: return 0;
  }
}

uint32_t farRead(const FarPtr& p, uint32_t at, uint32_t size) {
  if (p.local) {
    // Starting from zero makes 1- and 2-byte reads come back zero-extended.
    uint32_t v = 0;
    std::memcpy(&v, static_cast<uint8_t*>(p.local) + at, size);
    return v;
  }
  return size == 1 ? rdB(p.window, at) : size == 2 ? rdW(p.window, at) : rdD(p.window, at);
}

void farWrite(const FarPtr& p, uint32_t at, uint32_t size, uint32_t v) {
  if (p.local) {
    std::memcpy(static_cast<uint8_t*>(p.local) + at, &v, size);
    return;
  }
  if (size == 1) wrB(p.window, at, static_cast<uint8_t>(v));
  else if (size == 2) wrW(p.window, at, static_cast<uint16_t>(v));
  else wrD(p.window, at, v);
}

}  // namespace

void farFill(FarPtr target, uint32_t value, uint32_t count, const char* unit) {
  uint32_t size = unitSize(unit);
  if (!size) size = 1;
  for (uint32_t i = 0; i < count; ++i) farWrite(target, i * size, size, value);
}

void farCopy(FarPtr source, FarPtr target, uint32_t count, const char* unit) {
  const uint32_t size = unitSize(unit);
  if (!size) return;
  // Interrupts stay off for the whole 32-bit copy, whichever branch runs. The enable below tests
  // the same condition, so the two must stay paired.
  if (size == 4) plat::disableInterrupts();
  if (size == 4 && !source.local && target.local)  // a window into memory: one string read
    plat::peekDwords(source.window.selector, source.window.offset, static_cast<uint32_t*>(target.local), count);
  else
    for (uint32_t i = 0; i < count; ++i) farWrite(target, i * size, size, farRead(source, i * size, size));
  if (size == 4) plat::enableInterrupts();
}

int allocateBuffer(uint32_t n) {
  // Sizes are in 32-bit words. The allocation only grows: a smaller request reuses it and clears
  // just the first n words. Either way the caller gets zeros, which doIdump relies on when a dump
  // ends early.
  if (n > ioBufferSize) {
    freeBuffer();
    std::free(ioBuffer);
    ioBufferSize = 0;
    ioBuffer = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    // The size was zeroed before the calloc, so after a failure the null buffer counts as empty
    // and the next request tries again.
    if (!ioBuffer) return 0;
    ioBufferSize = n;
  } else {
    farFill({{}, ioBuffer}, 0, n, "d");
  }
  ioBufferInUse = 1;
  ioBufferWords = n;
  return 1;
}

// Only marks the contents as gone; the memory and ioBufferSize remain for the next allocateBuffer.
// resetBlit is what releases them.
void freeBuffer() {
  ioBufferInUse = 0;
  ioBufferWords = 0;
}

void resetBlit() {
  std::free(ioBuffer);
  ioBuffer = nullptr;
  ioBufferSize = 0;
  freeBuffer();
  dumpWordsPerLine = 0;
}

int bitblit(uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height) {
  if (!width || !height) return 0;
  const BoardConfig& b = *currentBoard;
  shadowOf(FILLLEFT) = dstX;
  // The right bound is inclusive: dstX 10 and width 4 fill columns 10 to 13.
  shadowOf(FILLRIGHT) = dstX + width - 1;
  // Chips whose RPL blit is wrong copy with RSTR and source copy instead.
  const bool swapped = ((shadowOf(DWGCTL) >> 4) & 7) == RPL && features().blitRplToRstr;
  const uint32_t savedBop = (shadowOf(DWGCTL) >> 16) & 0xF;
  if (swapped) {
    geSetAtype(RSTR);
    geSetBop(0xC);
  }
  setDwgctlBits(0xF, 0, 8);
  setDwgctlBits(0xF, 25, 2);
  setDwgctlBits(0x1F, 8, 0);
  setDwgctlBits(1, 29, 0);
  setDwgctlBits(1, 13, 0);
  setDwgctlBits(1, 14, 1);
  if (isBasalt(b.chipId)) setDwgctlBits(1, 30, 0);

  const uint32_t p = b.pitch, o = shadowOf(YDSTORG);
  // Linear address of the first source pixel, counted in pixels: pitch 640, origin 0, srcX 10 and
  // srcY 2 give 1290.
  uint32_t ar3 = p * srcY + srcX + o;
  shadowOf(YDEST) = dstY;
  shadowOf(LEN) = height;
  uint32_t ar5 = shadowOf(PITCH) & 0x1FFF;
  // When the destination lies right of or below the source, the copy runs from that far end, so
  // overlapping source pixels are read before they are overwritten.
  const bool rightToLeft = dstX > srcX, bottomUp = dstY > srcY;
  setShadowBits(SIGNS, 1, 0, rightToLeft);
  setShadowBits(SIGNS, 1, 2, bottomUp);
  if (bottomUp) {
    shadowOf(YDEST) = dstY + height - 1;
    ar3 = (srcY + height - 1) * p + srcX + o;
    // Unsigned negation gives the two's complement step that moves up one line at a time.
    ar5 = 0u - ar5;
  }
  // AR0 holds the last source pixel of the line and AR3 the first, 1293 and 1290 for a width of 4
  // at address 1290. A right-to-left copy exchanges them.
  uint32_t ar0 = ar3 + width - 1;
  if (rightToLeft) std::swap(ar0, ar3);
  shadowOf(AR0) = ar0;
  shadowOf(AR3) = ar3;
  shadowOf(AR5) = ar5;

  // The trigger differs: here START goes with DWGCTL, so LEN must already be written, while other
  // chips start on LEN and need DWGCTL beforehand. This revision also gets PLNWT four times on
  // both sides of the start.
  if (jasperRev0()) {
    for (uint32_t r : {SIGNS, AR0, AR3, AR5, FILLLEFT, FILLRIGHT, YDEST, LEN}) writeShadow(r);
    writePlnwtFourTimes();
    writeShadow(START + DWGCTL);
    writePlnwtFourTimes();
  } else {
    for (uint32_t r : {SIGNS, DWGCTL, AR0, AR3, AR5, FILLLEFT, FILLRIGHT, YDEST}) writeShadow(r);
    writeShadow(START + LEN);
    writeShadow(LEN);
  }
  if (isCobaltGarnet(b.chipId))
    for (int i = 0; i < 8; ++i) writeShadow(MACCESS);
  if (swapped) {
    geSetAtype(RPL);
    geSetBop(savedBop);
  }
  return 0;
}

int doBlit(int, uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height) {
  bitblit(srcX, srcY, dstX, dstY, width, height);
  return 0;
}

uint32_t drawDump(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t format, uint32_t pwCode) {
  const uint32_t bits = formatBits(format, pwCode, false);
  // Each line is rounded up to whole words: 5 pixels of 16 bits are 80 bits and take 3 words.
  dumpWordsPerLine = (bits * static_cast<uint32_t>(x1 - x0) + 31) / 32;
  return dumpWordsPerLine * static_cast<uint32_t>(y1 - y0);
}

int doIdump(uint32_t format, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t dx = x1 - x0, dy = y1 - y0;
  if (dx <= 0 || dy <= 0) return 1;
  geSetAtype(RPL);
  setDwgctlBits(0xF, 0, 0xA);
  setDwgctlBits(1, 7, 0);
  setDwgctlBits(0x1F, 8, 0);
  setDwgctlBits(3, 13, 3);
  setDwgctlBits(0xF, 16, 0xC);
  setDwgctlBits(0xF, 20, 0);
  setDwgctlBits(0xF, 25, format);
  setDwgctlBits(3, 29, 0);
  shadowOf(SIGNS) = 0;
  shadowOf(PATSHIFT) = 0;
  if (format != 3 && format != 7 && format != 11 && format != 15) return 1;
  // Format 7 works at the current pixel width; the other three accepted formats need MACCESS code
  // 2, 32 bits.
  if (format != 7 && maccessCode() != 2) {
    std::printf("We must have PW32 in BU32BGR or BU24xxx for IDUMP\n");
    return 1;
  }
  const uint32_t n = drawDump(x0, y0, x1, y1, format, maccessCode());
  if (!allocateBuffer(n)) return 1;

  const uint32_t p = shadowOf(PITCH) & 0x1FFF, o = shadowOf(YDSTORG);
  const auto ux0 = static_cast<uint32_t>(x0), uy0 = static_cast<uint32_t>(y0);
  // AR0 and AR3 are the last and first pixel of the top line, as linear pixel addresses; AR5
  // carries the step to the next line.
  shadowOf(AR0) = p * uy0 + o + static_cast<uint32_t>(x1) - 1;
  shadowOf(AR3) = p * uy0 + o + ux0;
  shadowOf(YDSTCOUNT) = uy0 << 16 | static_cast<uint32_t>(dy);
  shadowOf(YDEST) = uy0;
  shadowOf(LEN) = static_cast<uint32_t>(dy);
  setShadowBits(AR5, 0x3FFFF, 0, p);
  // The bounds count from 0 within the dumped line, not from x0, since the source position is
  // already in AR0 and AR3.
  shadowOf(FILLXBOUND) = static_cast<uint32_t>(dx - 1) << 16;
  shadowOf(FILLLEFT) = 0;
  shadowOf(FILLRIGHT) = static_cast<uint32_t>(dx - 1);
  for (uint32_t r : {FILLXBOUND, AR5, AR0, AR3, YDSTCOUNT}) writeShadow(r);
  if (jasperRev0()) writePlnwtFourTimes();

  // DWGCTL goes out without START, so no engine dump begins, and the engine must be idle before
  // the frame buffer is read directly.
  if (features().manualIdump) {
    writeShadow(DWGCTL);
    waitEngineIdle();
    doIdumpManually();
    return 0;
  }
  writeShadow(START + DWGCTL);
  // Each word is waited for with a bound; a word that never comes ends the
  // dump (the rest of the buffer stays zero).
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t polls = 0;
    while (!(rdHostReg(FIFO_STATUS) & FIFO_DUMP_READY))
      if (++polls >= DUMP_WORD_POLLS) return 0;
    // Every word is read from the same offset 0; the buffer index alone advances.
    ioBuffer[i] = rdD(currentBoard->ctrlWindow, 0);
  }
  return 0;
}

// Takes its area from the AR3, LEN and AR5 shadows and its line length from drawDump, so it must
// follow the setup in doIdump.
void doIdumpManually() {
  flushReadCache();
  static const uint32_t kBytes[4] = {1, 2, 4, 3};
  const uint32_t code = maccessCode();
  const uint32_t bytes = kBytes[code];
  uint32_t a = shadowOf(AR3);
  const uint32_t lines = shadowOf(LEN) & 0xFFFF, step = shadowOf(AR5) & 0x3FFFF;
  // The address and step are in pixels and are scaled to bytes only for the window. In the buffer
  // the lines follow each other without a gap.
  for (uint32_t k = 0; k < lines; ++k, a += step)
    farCopy({currentBoard->fbWindow + a * bytes, nullptr}, {{}, ioBuffer + k * dumpWordsPerLine}, dumpWordsPerLine,
            "d");
}

uint32_t iloadDwordCount(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t format, uint32_t pwCode,
                         uint32_t linear) {
  const uint32_t bits = formatBits(format, pwCode, true);
  const auto dx = static_cast<uint32_t>(x1 - x0), dy = static_cast<uint32_t>(y1 - y0);
  // Linear data is padded once at the end, other data on each line: 10 by 4 pixels at 1 bit take 2
  // words linear but 4 otherwise.
  if (linear) return (bits * dx * dy + 31) / 32;
  return dy * ((bits * dx + 31) / 32);
}

uint32_t setupIload(uint32_t atype, uint32_t linear, uint32_t bop, uint32_t format, int32_t x0, int32_t y0,
                    int32_t x1, int32_t y1) {
  geSetAtype(atype);
  setDwgctlBits(0xF, 0, 9);
  setDwgctlBits(1, 7, linear);
  setDwgctlBits(0x1F, 8, 0);
  setDwgctlBits(3, 13, 3);
  setDwgctlBits(0xF, 16, bop);
  setDwgctlBits(0xF, 25, format);
  setDwgctlBits(1, 29, 0);
  if (isBasalt(currentBoard->chipId)) setDwgctlBits(1, 30, 0);
  const uint32_t n = iloadDwordCount(x0, y0, x1, y1, format, maccessCode(), linear);
  const auto dx = static_cast<uint32_t>(x1 - x0), dy = static_cast<uint32_t>(y1 - y0);
  // A count less one: the whole image when linear, else a single line, so 10 by 4 gives 39 or 9.
  shadowOf(AR0) = linear ? dx * dy - 1 : dx - 1;
  shadowOf(AR3) = 0;
  shadowOf(AR5) = 0;
  shadowOf(FILLXBOUND) = static_cast<uint32_t>(x1 - 1) << 16 | (static_cast<uint32_t>(x0) & 0xFFFF);
  shadowOf(FILLLEFT) = static_cast<uint32_t>(x0);
  shadowOf(FILLRIGHT) = static_cast<uint32_t>(x1 - 1);
  shadowOf(YDEST) = static_cast<uint32_t>(y0);
  shadowOf(LEN) = dy;
  shadowOf(YDSTCOUNT) = static_cast<uint32_t>(y0) << 16 | dy;
  return n;
}

// Sends the shadows left by setupIload. Any start value but 1 writes DWGCTL without triggering the
// engine.
void programIloadReg(int start) {
  for (uint32_t r : {FILLXBOUND, AR0, AR3, AR5, YDEST, LEN}) writeShadow(r);
  if (jasperRev0()) writePlnwtFourTimes();
  writeShadow(start == 1 ? START + DWGCTL : DWGCTL);
}

int doIload(uint32_t atype, uint32_t linear, uint32_t bop, uint32_t format, int32_t x0, int32_t y0, int32_t x1,
            int32_t y1) {
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return 1;
  if ((shadowOf(DWGCTL) & (1u << 30)) && currentBoard->pw == 24) return 1;
  if (format == 14 && !features().iloadFormat14) return 1;
  // RPL forces raster operation 0xC, source copy, whatever the caller passed; only RSTR uses the
  // argument.
  if (atype == RPL) bop = 0xC;
  else if (atype != RSTR) return 1;
  const uint32_t n = setupIload(atype, linear, bop, format, x0, y0, x1, y1);
  // Nothing dumped (or an empty dump): nothing to send.
  if (!ioBufferInUse || !ioBufferWords) return static_cast<int>(n);
  programIloadReg(1);
  if (n > ioBufferWords) std::printf("...size mistmatch\n");
  // ioBufferWords is nonzero here because of the check above, so the last index cannot wrap.
  blitWrite(ioBuffer, n, ioBufferWords - 1);
  return 0;
}
