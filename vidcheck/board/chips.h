// Chip identities of the ORB family: device ID << 16 | vendor ID.
#pragma once

#include <cstdint>

constexpr uint32_t ORB_VENDOR = 0x1E7A;
constexpr uint32_t chipIdOf(uint32_t device) { return device << 16 | ORB_VENDOR; }

constexpr uint32_t CHIP_BASALT = chipIdOf(0x0C10);
constexpr uint32_t CHIP_COBALT = chipIdOf(0x0C20);
constexpr uint32_t CHIP_GARNET = chipIdOf(0x0C21);
constexpr uint32_t CHIP_FLINT_PCI = chipIdOf(0x0C30);
constexpr uint32_t CHIP_FLINT_AGP = chipIdOf(0x0C31);
constexpr uint32_t CHIP_MARBLE_PCI = chipIdOf(0x0C40);
constexpr uint32_t CHIP_MARBLE_AGP = chipIdOf(0x0C41);
constexpr uint32_t CHIP_JASPER_PCI = chipIdOf(0x0C50);
constexpr uint32_t CHIP_JASPER_AGP = chipIdOf(0x0C51);
constexpr uint32_t CHIP_QUARTZ = chipIdOf(0x0C60);
constexpr uint32_t CHIP_TOPAZ = chipIdOf(0x0C70);

inline bool isBasalt(uint32_t id) { return id == CHIP_BASALT; }
inline bool isCobaltGarnet(uint32_t id) { return id == CHIP_COBALT || id == CHIP_GARNET; }
inline bool isFlint(uint32_t id) { return id == CHIP_FLINT_PCI || id == CHIP_FLINT_AGP; }
inline bool isJasper(uint32_t id) { return id == CHIP_JASPER_PCI || id == CHIP_JASPER_AGP; }
inline bool isMarble(uint32_t id) { return id == CHIP_MARBLE_PCI || id == CHIP_MARBLE_AGP; }
inline bool isQuartz(uint32_t id) { return id == CHIP_QUARTZ; }
inline bool isTopaz(uint32_t id) { return id == CHIP_TOPAZ; }
// Topaz-class: the chips of PINS version 5 (Topaz, and Quartz from revision 0x80).
inline bool isTopazClass(uint32_t id, uint8_t revision) { return isTopaz(id) || (isQuartz(id) && revision >= 0x80); }
inline bool isSupportedChip(uint32_t id) {
  return isBasalt(id) || isCobaltGarnet(id) || isFlint(id) || isJasper(id) || isMarble(id) || isQuartz(id) ||
         isTopaz(id);
}
