// PCI configuration registers of an ORB board: offsets and the bits the
// program names. Every configuration offset and field lives here.
#pragma once

#include <cstdint>

// Configuration dwords.
constexpr int CFG_ID = 0x00;        // device ID << 16 | vendor ID
constexpr int CFG_COMMAND = 0x04;
constexpr int CFG_CLASS_REV = 0x08;  // class code << 8 | revision
constexpr int CFG_BASE0 = 0x10;
constexpr int CFG_BASE1 = 0x14;
constexpr int CFG_ILOAD_BASE = 0x18;  // also a bridge's bus numbers
constexpr int CFG_ROM_BASE = 0x30;
constexpr int OPTION = 0x40;
constexpr int OPTION2 = 0x50;
constexpr int OPTION3 = 0x54;
constexpr int MEMMISC = 0x58;

// Command register.
constexpr uint32_t COMMAND_IO_ON = 1u << 0;
constexpr uint32_t COMMAND_MEMORY_ON = 1u << 1;

// Class dword: the VGA-compatible controller class with the revision cleared.
constexpr uint32_t CLASS_MASK = 0xFFFFFF00u;
constexpr uint32_t CLASS_VGA = 0x03000000u;

// Base registers: the address bits of the control and frame-buffer windows.
constexpr uint32_t BASE_CTRL_MASK = 0xFFFFC000u;
constexpr uint32_t BASE_FB_MASK = 0xFF800000u;
constexpr uint32_t ROM_DECODE_ON = 1u << 0;

// OPTION.
constexpr uint32_t OPTION_SYSCLK_SOURCE = 3u;  // chips before Quartz
constexpr uint32_t OPTION_SYSCLK_STOP = 1u << 2;
constexpr uint32_t OPTION_GCLK_DIV = 1u << 3;
constexpr uint32_t OPTION_MCLK_DIV = 1u << 4;
constexpr uint32_t OPTION_SYSPLL_SEQUENCE = 1u << 5;  // also set when the DAC powers up
constexpr uint32_t OPTION_FMCLK_DIV = 1u << 7;
constexpr uint32_t OPTION_BIT8 = 1u << 8;  // cleared to force the mapping, kept by the DDR set-up
constexpr uint32_t OPTION_BITS_9_11 = 7u << 9;  // Cobalt and Garnet SGRAM set-up
constexpr uint32_t OPTION_MEMCONFIG_SHIFT = 10;
constexpr uint32_t OPTION_MEMCONFIG = 7u << OPTION_MEMCONFIG_SHIFT;
constexpr uint32_t OPTION_BIT12 = 1u << 12;
constexpr uint32_t OPTION_CHIP_SIZE = OPTION_BIT12;  // Jasper: 2 MB memory chips
constexpr uint32_t OPTION_INTERLEAVE_SHIFT = 12;
constexpr uint32_t OPTION_INTERLEAVE = 3u << OPTION_INTERLEAVE_SHIFT;  // bits 12-13
constexpr uint32_t OPTION_BIT13 = 1u << 13;  // cleared for VGA on Jasper
constexpr uint32_t OPTION_HARDPWMSK = 1u << 14;
constexpr uint32_t OPTION_NO_BLOCK_WRITE = 1u << 15;  // Cobalt, Garnet: SGRAM without block write
// The refresh count: 4 bits at 16 on Basalt, Flint, Cobalt and Garnet, 6 bits
// at 15 on the later chips.
constexpr uint32_t OPTION_RFHCNT4_SHIFT = 16, OPTION_RFHCNT4_MAX = 0xF;
constexpr uint32_t OPTION_RFHCNT6_SHIFT = 15, OPTION_RFHCNT6_MAX = 0x3F;
constexpr uint32_t OPTION_WRAM_BIT20 = 1u << 20;
constexpr uint32_t OPTION_WRAM_BIT21 = 1u << 21;
constexpr uint32_t OPTION_BIOS_ON = 1u << 30;
constexpr uint32_t OPTION_WRAM_BIT31 = 1u << 31;

// OPTION2.
constexpr uint32_t OPTION2_MEMRDCLK = 0xFu;  // memory read clock delay, bits 0-3
constexpr uint32_t OPTION2_MEMTYPE_SHIFT = 12;
constexpr uint32_t OPTION2_MEMTYPE = 3u << OPTION2_MEMTYPE_SHIFT;
constexpr uint32_t OPTION2_CLOCKS_SHIFT = 14;  // GCLK, MCLK, WCLK undivided; WCLK divider
constexpr uint32_t OPTION2_CLOCKS = 0xFu << OPTION2_CLOCKS_SHIFT;
constexpr uint32_t OPTION2_GCLK_FULL = 1u << 14, OPTION2_MCLK_FULL = 1u << 15, OPTION2_WCLK_FULL = 1u << 16;
constexpr uint32_t OPTION2_WCLK_DIV = 1u << 17;

// OPTION3 (Quartz and Topaz): source fields and divider codes per clock.
constexpr uint32_t OPTION3_GCLK_SHIFT = 0, OPTION3_MCLK_SHIFT = 10, OPTION3_WCLK_SHIFT = 20;
constexpr uint32_t OPTION3_SOURCE = 3u;
constexpr uint32_t OPTION3_SOURCES =
    OPTION3_SOURCE << OPTION3_GCLK_SHIFT | OPTION3_SOURCE << OPTION3_MCLK_SHIFT | OPTION3_SOURCE << OPTION3_WCLK_SHIFT;
constexpr int OPTION3_GCLK_DIV_SHIFT = 3, OPTION3_MCLK_DIV_SHIFT = 13, OPTION3_WCLK_DIV_SHIFT = 23;
constexpr uint32_t OPTION3_DIV = 7u;

// MEMMISC.
constexpr uint32_t MEMMISC_CLOCK_ON = 1u << 31;
