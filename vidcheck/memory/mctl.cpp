#include "vidcheck/memory/mctl.h"

#include "vidcheck/bios/pins.h"
#include "vidcheck/board/board.h"
#include "vidcheck/board/chips.h"
#include "vidcheck/platform/config_regs.h"
#include "vidcheck/platform/msg.h"
#include "vidcheck/platform/pci.h"

uint32_t mctlwtstDefault = 0;
uint8_t crtcExt6Default = 0;

namespace {
void setOption2MemoryType(uint32_t bits) {
  wrConfigReg(OPTION2, (rdConfigReg(OPTION2) & ~OPTION2_MEMTYPE) | (bits & 3) << OPTION2_MEMTYPE_SHIFT);
}
}  // namespace

void setDefaultMctl() {
  const uint32_t id = currentBoard->chipId;
  const ChipGenFacts& g = genFacts(id);
  mctlwtstDefault = 0;
  if (id == CHIP_COBALT && currentBoard->revision <= 1) {
    mctlwtstDefault = g.mctlwtst & ~1u;  // CAS latency 2 clocks
  } else if (g.builtInDac) {
    mctlwtstDefault = g.mctlwtst;
  } else {
    reportMsg("ERROR: setDefaultMctl() CHIPSET DETECTED DON'T HAVE MCTLWTST REGISTER\n");
  }
  // On a chip without the register the board receives 0 as well.
  currentBoard->mctlwtst = mctlwtstDefault;
}

void setDefaultCrtcExt6() {
  const ChipGenFacts& g = genFacts(currentBoard->chipId);
  if (g.hasCrtcExt6) crtcExt6Default = static_cast<uint8_t>(g.crtcExt6);
  else reportMsg("ERROR: setDefaultCrtcExt6() CHIPSET DETECTED DON'T HAVE CRTCEXT6 REGISTER\n");
}

// Starts again from the chip default, so earlier overrides are lost. 15 means leave the field
// alone. Levels 2 and 1 put 2 in bits 0 to 2 and 1 in bits 4 to 6, which is 0x12 over a default of
// 0.
int overwriteDefaultCrtcExt6(uint32_t hiprilvl, uint32_t maxhipri) {
  setDefaultCrtcExt6();
  if (hiprilvl != 15) crtcExt6Default = static_cast<uint8_t>((crtcExt6Default & ~0x07) | (hiprilvl & 7));
  if (maxhipri != 15) crtcExt6Default = static_cast<uint8_t>((crtcExt6Default & ~0x70) | (maxhipri & 7) << 4);
  return 0;
}

// Type 15 leaves OPTION alone, and 255 writes it back as read. Type 2 sets the chip size bit and
// clears hardpwmsk, after which regs.cpp stops sending the plane mask on Jasper. Invalid types are
// reported and treated as 0.
int setMemoryTypeJasper(uint32_t type, uint32_t option2Type) {
  if (type != 15) {
    uint32_t option = rdConfigReg(OPTION);
    if (type != 255) {
      if (type > 2) {
        reportMsg("**** setMemoryTypeJasper invalid memory type *****\n");
        type = 0;
      }
      static const struct { uint8_t memType, bit12, pwmsk; } rows[] = {{3, 0, 1}, {4, 1, 1}, {0, 1, 0}};
      const auto& r = rows[type];
      currentBoard->memType = r.memType;
      currentBoard->hardpwmsk = r.pwmsk;
      option = (option & ~OPTION_CHIP_SIZE) | (r.bit12 ? OPTION_CHIP_SIZE : 0);
      option = (option & ~OPTION_HARDPWMSK) | (r.pwmsk ? OPTION_HARDPWMSK : 0);
    }
    wrConfigReg(OPTION, option);
  }
  if (option2Type != 15) setOption2MemoryType(option2Type);
  return 0;
}

int setMemoryTypeMarble(uint32_t type, uint32_t option2Type) {
  if (type != 15) {
    uint32_t option = rdConfigReg(OPTION);
    if (type != 255) {
      if (type > 4) {
        reportMsg("**** setMemoryTypeMarble invalid memory type *****\n");
        type = 0;
      }
      static const struct { uint8_t memType, pwmsk; } rows[] = {{3, 1}, {4, 1}, {0, 0}, {4, 1}, {0, 0}};
      const auto& r = rows[type];
      // Types 3 and 4 take the memory configuration from the BIOS data, so biosInfo must be loaded
      // for them. Type 0 uses 1, and types 1 and 2 use 3.
      uint32_t memconfig = type == 0 ? 1 : type <= 2 ? 3 : currentBoard->biosInfo->pinsV3[0x36] & 7;
      currentBoard->memType = r.memType;
      currentBoard->hardpwmsk = r.pwmsk;
      option = (option & ~OPTION_MEMCONFIG) | memconfig << OPTION_MEMCONFIG_SHIFT;
      option = (option & ~OPTION_HARDPWMSK) | (r.pwmsk ? OPTION_HARDPWMSK : 0);
    }
    wrConfigReg(OPTION, option);
  }
  // Any nonzero value other than 15 sets both bits of the field.
  if (option2Type != 15) setOption2MemoryType(option2Type == 0 ? 0 : 3);
  return 0;
}

// Clears the two globals; the copy in currentBoard->mctlwtst remains.
void resetMctl() {
  mctlwtstDefault = 0;
  crtcExt6Default = 0;
}
