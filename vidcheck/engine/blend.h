// Blending, alpha-test, specular and alpha-stipple state of the 3D pipeline,
// kept neutral while the 2D tests draw.
#pragma once

#include <cstdint>

struct AlphaSettings {
  int32_t stippleEnable, stippleSel, stipple[3];
  int32_t alphaSel, corners[3];
  int32_t specularEnable, specular[3];
};
extern AlphaSettings alphaSettings;

int setAlphaBlending(int32_t enable, int32_t srcBlendFct, int32_t dstBlendFct);
int alphaControl(int32_t alphaTestEn, int32_t alphaTestMode, int32_t alphaTestRef, int32_t alphaSel,
                 int32_t topLeft, int32_t botRight, int32_t botLeft, int32_t alphaMode);
int TMAP_setSpecularLighting(int32_t enable, int32_t upperLeftCol, int32_t lowerRightCol, int32_t lowerLeftCol);
int geSetAlphaStipple(int32_t aEnable, int32_t alphaSel, int32_t value1, int32_t value2, int32_t value3);
void resetBlend();
