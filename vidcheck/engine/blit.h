// Screen-to-screen blits, the image dump into the transfer buffer (by the
// engine or by copying from the frame buffer) and the image load from it.
#pragma once

#include <cstdint>

#include "vidcheck/platform/window.h"

// The transfer buffer between a dump and the loads that follow it.
extern uint32_t* ioBuffer;
extern uint32_t ioBufferSize;   // words allocated
extern uint32_t ioBufferWords;  // words of the last dump
extern uint8_t ioBufferInUse;

int bitblit(uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height);
// The test's blit wrapper; `mode` is 0 (a plain blit).
int doBlit(int mode, uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height);

// Dumps columns x0 .. x1 - 1 of lines y0 .. y1 - 1 in source format `format`
// into ioBuffer: 0, or 1 when refused.
int doIdump(uint32_t format, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Words of a dump (kept per line for the manual dump).
uint32_t drawDump(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t format, uint32_t pwCode);
void doIdumpManually();

// Loads ioBuffer into columns x0 .. x1 - 1 of lines y0 .. y1 - 1: 0 after a
// load, 1 when refused, the word count when there was nothing to load.
int doIload(uint32_t atype, uint32_t linear, uint32_t bop, uint32_t format, int32_t x0, int32_t y0, int32_t x1,
            int32_t y1);
uint32_t setupIload(uint32_t atype, uint32_t linear, uint32_t bop, uint32_t format, int32_t x0, int32_t y0,
                    int32_t x1, int32_t y1);
void programIloadReg(int start);
uint32_t iloadDwordCount(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t format, uint32_t pwCode,
                         uint32_t linear);

int allocateBuffer(uint32_t n);
void freeBuffer();

// A far pointer: a mapped window, or the program's own memory when `local`
// is set.
struct FarPtr {
  MappedWindow window{};
  void* local = nullptr;
};
// `unit`: "b"/"o" bytes, "w"/"m" 16-bit words, "d"/"l" 32-bit words (either
// case). An unknown unit fills bytes and copies nothing.
void farFill(FarPtr target, uint32_t value, uint32_t count, const char* unit);
void farCopy(FarPtr source, FarPtr target, uint32_t count, const char* unit);

// Releases the transfer buffer and forgets the last dump.
void resetBlit();
