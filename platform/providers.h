// The provider tables, one per platform.
#pragma once

#include "platform/platform.h"

namespace plat {
extern const Ops benchOps;
extern const Ops linuxOps;
}  // namespace plat
