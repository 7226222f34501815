// The video-BIOS checksum test.
#pragma once

// 0 when the legacy image at 0xC0000 carries the 0xAA55 signature and its
// declared length sums to 0 modulo 256, else 1.
int testBiosChecksum();
