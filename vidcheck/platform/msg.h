// The two output channels: the printed channel (standard output, meant to be
// redirected to a log) and the trace channel, which takes levelled developer
// messages and writes nothing.
#pragma once

#include <cstdio>

template <typename... Args>
inline void reportMsg(const char* format, Args... args) {
  if constexpr (sizeof...(Args) == 0) std::fputs(format, stdout);
  else std::printf(format, args...);
}

// The trace channel: its calls stay in the code as the names of the steps, but
// evaluate nothing (not even their arguments) and have no effect.
#define traceMsg(level, ...) ((void)0)
#define traceText(text) ((void)0)
