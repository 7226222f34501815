// The look-up-table test: walking-one and walking-zero colours written into
// every palette entry and read back.
#pragma once

int lutTest();
