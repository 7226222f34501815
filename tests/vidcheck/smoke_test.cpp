/*
 * Calls resetVidcheck() once with no assertions, so it fails on a crash or exception.
 */
#include <gtest/gtest.h>
#include "vidcheck/run/reset.h"
TEST(Smoke, Reset) { resetVidcheck(); }
