// Helpers of the sndcheck unit tests: a bench machine built from bench-file
// text and installed in-process, a scratch working folder, and the program's
// standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

// The audio card at 00:09.0 with `keys` in [audio] and `tables` after them
// ("[audio.faults]" and the like), plus any `firmware` table; a LINE_OUT to
// LINE_IN cable and a CD drive at its defaults unless `tables` describes
// [audio.loopback] or [audio.cd] itself.
std::string audioBench(const std::string& keys = "", const std::string& tables = "");

// Builds and installs the machine `benchText` describes; the program's
// global records go back to their start state.
void installBench(const std::string& benchText);

// What `action` prints on standard output.
std::string captureStdout(const std::function<void()>& action);

// Reads a whole file ("" when it does not exist).
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

// A test that runs in a fresh scratch folder on the default audio bench.
class SndcheckTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};

// The device opened as the run flow opens it (PCI record, windows enabled).
void openTestDevice();
