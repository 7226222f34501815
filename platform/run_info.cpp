/*
 * Starts from an empty RunInfo and lets the platform's table, once set, fill it.
 */
#include "platform/run_info.h"

#include "platform/platform.h"

namespace plat {

RunInfo runInfo() {
  RunInfo info;
  if (!ops) return info;
  if (ops->name) info.platform = ops->name;
  if (ops->describeRun) ops->describeRun(info);
  return info;
}

}  // namespace plat
