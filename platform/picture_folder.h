// DIAG_SNAPSHOTS on a platform without a bench to take the pictures: a
// folder the program's own pictures are kept in, numbered in the order they
// came ("007-name"), never over a file of the run.
#pragma once

#include <cstdio>
#include <string>

#include "platform/run_info.h"

namespace plat {

// Takes DIAG_SNAPSHOTS (created when missing); false with `error` when it
// cannot be a folder. Without the variable no pictures are kept.
bool pictureFolderOpen(std::string& error);
bool pictureFolderWanted();
// A picture's name in the snapshot folder: its `number` ("007-") and `name`
// with only letters, digits, '.', '-' and '_' kept.
std::string pictureFileName(int number, const char* name);
// Opens `path` for a new picture, never over a file of the run; nullptr with
// the reason otherwise.
std::FILE* openPicture(const std::string& path, std::string& reason);
// Writes `content` whole as the picture `path`; false with the reason.
bool writePicture(const std::string& path, const std::string& content, std::string& reason);
// Keeps `content` as the next numbered picture; a failure is named on
// standard error.
void pictureFolderSave(const char* name, const std::string& content);
// The folder and the names of the pictures kept, for the run's report.
void pictureFolderDescribe(RunInfo& info);

}  // namespace plat
