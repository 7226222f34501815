// The initialisation file: which tests run, in which order, with which
// limits, and how the run logs.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads the file named on the command line (default "sndcheck.ini"), fills
// runSettings and builds the test list. 0, or the run's exit code (1, 2, 4, 5).
int parseIniFile(int argc, char** argv);

// Key readers: search the current section from the file's position for a
// line holding `key`, store its value, and put the file back where it was.
// 0 when the value was stored, 1 when not (out unchanged).
int readIniInt(const char* key, std::FILE* file, int& out);
int readIniFloat(const char* key, std::FILE* file, float& out);
int readIniString(const char* key, std::FILE* file, char* out, size_t size);

// 0..7 for the eight record source names, 15 for an empty or unknown name.
int inputSourceCode(const char* name);

// The path opened for `name`: the current directory joined with it by "/",
// or `name` itself when absolute. False when it does not fit in `size`.
bool composeIniPath(const char* name, char* path, size_t size);
