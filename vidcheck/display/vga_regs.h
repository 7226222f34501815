// VGA register groups the program changes: ports and the bits it names.
// rdSeq/wrSeq and rdCrtcExt/wrCrtcExt (access.h) reach them.
#pragma once

#include <cstdint>

constexpr uint32_t SEQ_INDEX = 0x3C4, SEQ_DATA = 0x3C5;
constexpr uint32_t CRTCEXT_INDEX = 0x3DE, CRTCEXT_DATA = 0x3DF;
constexpr uint32_t MISC_OUT_READ = 0x3CC, MISC_OUT_WRITE = 0x3C2;

// Sequencer register 0: both resets released (the sequencer runs).
constexpr uint8_t SEQ0_RUN = 0x03;
// Sequencer register 1.
constexpr uint8_t SEQ1_SCREEN_OFF = 0x20;
constexpr uint8_t SEQ1_BIT3 = 0x08;  // cleared with the screen off before memory set-up
// CRTC extension register 3.
constexpr uint8_t CRTCEXT3_HIRES = 0x80;    // the board runs in its own mode
constexpr uint8_t CRTCEXT3_VIDDELAY = 0x18;  // bits 3-4
// CRTC extension register 0: bit 7, interlaced (two fields per frame).
constexpr uint8_t CRTCEXT0_INTERLACE = 0x80;
