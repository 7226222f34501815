// Host-interface registers: byte offsets in a board's hostRegs window
// (control aperture + 0x1E00) and the bits the program names.
#pragma once

#include <cstdint>

constexpr uint32_t FIFO_STATUS = 0x10;
constexpr uint32_t FIFO_FREE = 0x7F;           // free FIFO entries, bits 0-6
constexpr uint32_t FIFO_DUMP_READY = 1u << 9;  // a word of an engine dump is waiting
constexpr uint32_t STATUS = 0x14;
constexpr uint8_t STATUS_VSYNC = 0x08;  // byte 0x14: vertical retrace
constexpr uint32_t STATUS_BUSY = 0x16;  // byte of status bit 16
constexpr uint8_t BUSY_ENGINE = 0x01;   // bit 0 of that byte: the engine is drawing
constexpr uint32_t INT_CLEAR = 0x18;
constexpr uint32_t INT_ENABLE = 0x1C;
constexpr uint32_t SOFT_RESET = 0x40;
constexpr uint32_t MEMRDBK = 0x44;
// MEMRDBK fields a PINS image replaces: bits 0-3, 5-8, 22-23 and 25-29.
constexpr uint32_t MEMRDBK_FIELDS = 0xFu | 0xFu << 5 | 3u << 22 | 0x1Fu << 25;
constexpr uint32_t OPMOD = 0x54;  // bytes 0x54..0x56
constexpr uint32_t OPMOD_DMA_MODE = 0x0Cu;  // byte 0x54, bits 2-3
constexpr uint32_t OPMOD_BLIT_WRITE = 0x04u;
