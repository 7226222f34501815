// The codec's inputs and outputs as bench files name them: the record
// selector's inputs by their code (two of them, the mixes, are inside the
// codec and have no jack) and the three output jacks.
#pragma once

namespace bench {

inline constexpr const char* kInputNames[] = {"MIC",     "CD",         "VIDEO",    "AUX",
                                              "LINE_IN", "STEREO_MIX", "MONO_MIX", "PHONE"};
inline constexpr int kInputCount = sizeof kInputNames / sizeof kInputNames[0];
inline constexpr const char* kOutputNames[] = {"LINE_OUT", "ALT_LINE_OUT", "MONO_OUT"};

}  // namespace bench
