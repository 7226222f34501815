// PCI configuration access through the host bridge's ports, and the scan
// that finds up to four ORB boards.
#pragma once

#include <cstdint>

extern uint8_t pciMechanism;
extern uint16_t maxDevices;
extern uint32_t boardsFound;
// bus << 8 | device of a board found with a window at physical address 0; the
// scan stops there, before anything is written through that window. -1: none.
extern int32_t boardAtZero;

uint32_t pciConfig(int bus, int device, int function, int reg, char size, char direction, uint32_t value);
uint32_t pciReadDword(int bus, int device, int reg);
void pciWriteDword(int bus, int device, int reg, uint32_t value);
// As above, keeping the copy of the current board's dwords up to date.
uint32_t pciReadBoard(int bus, int device, int reg);
void pciWriteBoard(int bus, int device, int reg, uint32_t value);
// The configuration dword `reg` of currentBoard, through the pair above.
uint32_t rdConfigReg(int reg);
void wrConfigReg(int reg, uint32_t value);

void pollDevices();
uint32_t pollDevice(int bus, int device);
void resetPci();
