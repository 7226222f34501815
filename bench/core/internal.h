// The bench is reached only through the platform layer: its headers are for
// the bench itself, the platform's bench provider and their tests. The build
// defines DIAG_BENCH_INTERNALS for exactly those.
#pragma once

#ifndef DIAG_BENCH_INTERNALS
#error "the programs reach the bench only through platform/platform.h"
#endif
