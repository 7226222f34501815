/*
 * Edits fields of the shadowed ALPHACTRL word and keeps the other 3D alpha settings in
 * alphaSettings. setAlphaBlending and alphaControl change the shadow field by field through
 * setAlphaField and write the register once, at the end. A refused argument returns before that
 * write, while fields already set stay in the shadow. The specular and stipple setters store into
 * alphaSettings and write no register.
 */
#include "vidcheck/engine/blend.h"

#include "vidcheck/board/board.h"
#include "vidcheck/engine/regs.h"
#include "vidcheck/platform/msg.h"

AlphaSettings alphaSettings = {};

namespace {
// The mask is given unshifted: 0xF at shift 4 covers bits 4 to 7. The value is cut to the mask, so
// an oversized one cannot spill into neighbouring fields.
void setAlphaField(uint32_t mask, uint32_t shift, uint32_t value) {
  uint32_t& s = shadowOf(ALPHACTRL);
  s = (s & ~(mask << shift)) | ((value & mask) << shift);
}
}  // namespace

int setAlphaBlending(int32_t enable, int32_t srcBlendFct, int32_t dstBlendFct) {
  if (!features().hasAlphaBlend) return -1;
  setAlphaField(1, 11, 0);
  // Disabling selects source function 1 and destination function 0; the two function arguments are
  // then neither used nor checked.
  if (enable == 0) {
    setAlphaField(0xF, 0, 1);
    setAlphaField(0xF, 4, 0);
  } else {
    if (srcBlendFct < 0 || srcBlendFct > 8) {
      reportMsg("\nInvalid source blend function (%ld)\n", static_cast<long>(srcBlendFct));
      return -1;
    }
    setAlphaField(0xF, 0, static_cast<uint32_t>(srcBlendFct));
    if (dstBlendFct < 0 || dstBlendFct > 7) {
      reportMsg("\nInvalid destination blend function (%ld)\n", static_cast<long>(dstBlendFct));
      return -1;
    }
    setAlphaField(0xF, 4, static_cast<uint32_t>(dstBlendFct));
  }
  writeShadow(ALPHACTRL);
  return 0;
}

int alphaControl(int32_t alphaTestEn, int32_t alphaTestMode, int32_t alphaTestRef, int32_t alphaSel,
                 int32_t topLeft, int32_t botRight, int32_t botLeft, int32_t alphaMode) {
  setAlphaField(1, 12, static_cast<uint32_t>(alphaTestEn) & 1);
  // Comparison 1 is refused although it would fit the 3-bit field, so the accepted modes are 0 and
  // 2 to 7.
  if (alphaTestMode == 1 || alphaTestMode < 0 || alphaTestMode > 7) {
    reportMsg("\nInvalid alpha comparison (%ld)\n", static_cast<long>(alphaTestMode));
    return -1;
  }
  setAlphaField(7, 13, static_cast<uint32_t>(alphaTestMode));
  if (alphaSel < 0 || alphaSel > 3) {
    reportMsg("\nInvalid alpha selection (%ld)\n", static_cast<long>(alphaSel));
    return -1;
  }
  alphaSettings.alphaSel = alphaSel;
  // Selection 0 leaves the corners as they were last stored.
  if (alphaSel >= 1) {
    alphaSettings.corners[0] = topLeft;
    alphaSettings.corners[1] = botRight;
    alphaSettings.corners[2] = botLeft;
  }
  if (alphaMode < 0 || alphaMode > 2) {
    reportMsg("\nInvalid alpha mode (%ld)\n", static_cast<long>(alphaMode));
    return -1;
  }
  setAlphaField(3, 8, static_cast<uint32_t>(alphaMode));
  setAlphaField(0xFF, 16, static_cast<uint32_t>(alphaTestRef));
  writeShadow(ALPHACTRL);
  return 0;
}

int TMAP_setSpecularLighting(int32_t enable, int32_t upperLeftCol, int32_t lowerRightCol, int32_t lowerLeftCol) {
  if (!features().hasSpecular) return -1;
  if (enable == 0) {
    // Only the enable is cleared; the three colours keep their last values.
    alphaSettings.specularEnable = 0;
    return 0;
  }
  if (enable != 1 && enable != 2) {
    reportMsg("\nInvalid value for specular lighting enable (%ld)\n", static_cast<long>(enable));
    return -1;
  }
  alphaSettings.specularEnable = enable;
  alphaSettings.specular[0] = upperLeftCol;
  alphaSettings.specular[1] = lowerRightCol;
  alphaSettings.specular[2] = lowerLeftCol;
  return 0;
}

// Failure is 1 here, not -1 as in the other setters, and it also turns stippling off. Selection 3
// only warns and is then stored like 0 to 2.
int geSetAlphaStipple(int32_t aEnable, int32_t alphaSel, int32_t value1, int32_t value2, int32_t value3) {
  if (alphaSel < 0 || alphaSel > 3) {
    alphaSettings.stippleEnable = alphaSettings.stippleSel = 0;
    reportMsg("\nINTERNAL ERROR: Invalid alphaSel value (%d) for \ngeSetAlphaStipple().\n", static_cast<int>(alphaSel));
    return 1;
  }
  if (alphaSel == 3) reportMsg("\nWARNING: Reserved alpha stipple mode (%ld).\n", static_cast<long>(alphaSel));
  if (aEnable != 0 && aEnable != 1) {
    alphaSettings.stippleEnable = alphaSettings.stippleSel = 0;
    reportMsg("\nINTERNAL ERROR: Invalid aEnable value (%d) for \ngeSetAlphaStipple().\n", static_cast<int>(aEnable));
    return 1;
  }
  alphaSettings.stippleEnable = aEnable;
  alphaSettings.stippleSel = alphaSel;
  alphaSettings.stipple[0] = value1;
  alphaSettings.stipple[1] = value2;
  alphaSettings.stipple[2] = value3;
  return 0;
}

// The ALPHACTRL shadow is not part of alphaSettings and keeps its value.
void resetBlend() { alphaSettings = {}; }
