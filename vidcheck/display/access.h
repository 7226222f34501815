// Register access layer: the VGA register groups, the DAC, the drawing and
// host registers, the blit write, the idle wait and the video BIOS services.
// Everything acts on currentBoard.
#pragma once

#include <cstdint>

enum VgaGroup { VGA_TS = 4, VGA_CRT_L = 5, VGA_CRT = 6, VGA_GDC = 7, VGA_ATC = 8, VGA_IO = 9, VGA_CRTCEXT = 13 };

uint8_t inVga(uint32_t index, uint32_t indexPort, uint32_t dataPort, int group);
void outVga(uint32_t index, uint32_t indexPort, uint32_t dataPort, uint32_t value, int group);
// Sequencer and CRTC extension registers by index.
uint8_t rdSeq(uint8_t index);
void wrSeq(uint8_t index, uint8_t value);
uint8_t rdCrtcExt(uint8_t index);
void wrCrtcExt(uint8_t index, uint8_t value);
uint32_t rdHostReg(uint32_t offset);
void flushReadCache();
void dummyFbWrite();
void wrDacReg(uint32_t reg, uint8_t value);
uint8_t rdDacReg(uint32_t reg);
int wrEngineReg(uint32_t index, uint32_t value);
void blitWrite(const uint32_t* source, uint32_t count, uint32_t lastIndex);
int waitEngineIdle();
uint16_t callBiosInterrupt(uint8_t interrupt, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
void setVgaEmul(int n);
void setVgaBiosMode(uint16_t mode, int emulation);
