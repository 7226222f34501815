// The display signature: the DAC's CRC of the displayed picture, captured
// once per pixel bit (24 captures), summed and compared with the built-in
// table of signatures per resolution, pixel width and test.
#pragma once

#include <cstdint>

// Signatures by resIndex, pixel width (8, 15, 16, 24, 32) and test column
// (0 closed lines and autolines, 1 opened ones, 2 trapezoids, 3 raster,
// 4 blit and image).
extern const uint32_t expectedCrc[7][5][5];

// 0 when the displayed picture matches column `t`, else 1 << 23.
uint32_t crcTest(uint32_t t);
// The last crcTest's signature from the table and the sum of its captures.
extern uint32_t crcExpected, crcCaptured;
// The last crcTest's 24 captures, by capture number.
extern uint32_t crcCaptures[24];
// The 24 captures of the picture shown, taken as crcTest takes them (after
// the pause and the wait for an idle engine).
void captureSignature(uint32_t captures[24]);
// Bit i set: capture i of the last captureSignature gave up (a retrace or a
// CRC that did not come) and counted 0.
extern uint32_t crcGaveUp;
// The colour bit (0..23 of 0xRRGGBB) capture i selects on currentBoard.
uint32_t captureBit(uint32_t i);
// The sum of the CRCs of one frame (both fields when interlaced) for
// capture i (0..23); 0 when a retrace wait ran out.
uint32_t getViewpointCrc(uint32_t i);
// 1 when no retrace started (ended) within half a second, else 0.
int waitVsyncStart();
int waitVsyncEnd();
int waitNextVsync();
