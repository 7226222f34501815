// sndcheck's initialisation-file reader on any bytes: the settings and the
// test list, without opening any file the text names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sndcheck/run/ini_file.h"
#include "sndcheck/run/run_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IniText ini(std::string(reinterpret_cast<const char*>(data), size));
  parseIniText(ini, "fuzz.ini");
  resetSndcheck();
  return 0;
}
