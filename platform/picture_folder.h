// DIAG_SNAPSHOTS on a platform without a bench to take the pictures: a
// folder the program's own pictures are kept in, numbered in the order they
// came ("007-name"), never over a file of the run.
#pragma once

#include <string>

#include "platform/run_info.h"

namespace plat {

// Takes DIAG_SNAPSHOTS (created when missing); false with `error` when it
// cannot be a folder. Without the variable no pictures are kept.
bool pictureFolderOpen(std::string& error);
bool pictureFolderWanted();
// Keeps `content` as the next numbered picture; a failure is named on
// standard error.
void pictureFolderSave(const char* name, const std::string& content);
// The folder and the names of the pictures kept, for the run's report.
void pictureFolderDescribe(RunInfo& info);

}  // namespace plat
