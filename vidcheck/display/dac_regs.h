// Registers of the DAC built into the chip, reached through wrDacReg and
// rdDacReg: the direct registers by window offset, the indexed ones by index.
#pragma once

#include <cstdint>

// Direct registers.
constexpr uint32_t PAL_WRITE_INDEX = 0x3C00, PAL_DATA = 0x3C01, PIXEL_MASK = 0x3C02, PAL_READ_INDEX = 0x3C03;
constexpr uint32_t DAC_INDEX = 0x3C00, DAC_DATA = 0x3C0A;

// Indexed registers.
constexpr uint32_t DAC_CURSOR_CTRL = 0x06;
constexpr uint32_t DAC_LATCH_CTRL = 0x0F;  // external RAMDAC: its latch, per pixel width
constexpr uint32_t DAC_MUX_CTRL1 = 0x18, DAC_MUX_CTRL2 = 0x19;  // MUX_CTRL2 bits 0-3: the pixel depth
constexpr uint32_t DAC_GENERAL_CTRL = 0x1D;
constexpr uint32_t DAC_MISC_CTRL = 0x1E;
constexpr uint32_t DAC_PIXCLK_CTRL = 0x1A;
constexpr uint8_t PIXCLK_SOURCE_MASK = 0x03, PIXCLK_FROM_PLL = 0x01, PIXCLK_OFF = 0x04, PIXCLK_PLL_READY = 0x08;
constexpr uint32_t DAC2_CURRENT_A = 0x2A, DAC2_CURRENT_B = 0x2B;  // second DAC current, bit 6
constexpr uint32_t DAC_SYSTEM_PLL_M = 0x2C, DAC_SYSTEM_PLL_N = 0x2D, DAC_SYSTEM_PLL_P = 0x2E;
constexpr uint32_t DAC_SYSTEM_PLL_STATUS = 0x2F;
constexpr uint32_t DAC_CRC_LOW = 0x3C, DAC_CRC_HIGH = 0x3D, DAC_CRC_BIT_SELECT = 0x3E;
constexpr uint32_t DAC_PIXEL_PLL_M = 0x44;  // set k at 0x44 + 4k: M, N, P
constexpr uint32_t DAC_PIXEL_PLL_STATUS = 0x4F;
constexpr uint32_t DAC_OUTPUT_ROUTING = 0x8A;
// Output routing: bit 0 the first DAC from CRTC2, bits 2-3 the second DAC's
// source, bits 5-6 the third output's.
constexpr uint8_t ROUTE_DAC1_FROM_CRTC2 = 0x01;
constexpr uint8_t ROUTE_DAC2_SHIFT = 2, ROUTE_DAC2_MASK = 0x0C;
constexpr uint8_t ROUTE_THIRD_SHIFT = 5, ROUTE_THIRD_MASK = 0x60;
// The CRTC2 control register (through rdCrtc2Reg and wrCrtc2Reg); bit 20
// chooses which of CRTC2's two sources the first DAC shows.
constexpr uint32_t CRTC2_CTRL = 0x3C10;
constexpr uint32_t CRTC2_CTRL_PATH2 = 1u << 20;
constexpr uint32_t DAC_VIDEO_PLL_STATUS = 0x8C;
constexpr uint32_t DAC_VIDEO_PLL_M = 0x8E, DAC_VIDEO_PLL_N = 0x8F, DAC_VIDEO_PLL_P = 0x8D;
// Video PLL and output power control.
constexpr uint32_t DAC_VIDEO_PLL_CTRL = 0xA0;
constexpr uint8_t VIDEO_PLL_RUN = 0x02, DAC2_POWER = 0x19, THIRD_OUTPUT_POWER = 0x04;
constexpr uint32_t DAC_NEW_POWER = 0xA1;  // the DAC of Quartz from revision 0x80 and of Topaz
constexpr uint8_t PLL_LOCKED = 0x40;      // bit 6 of the PLL status registers
