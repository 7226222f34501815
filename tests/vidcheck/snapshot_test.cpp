// Pictures of what a board displays, written as PNG files.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>

#include "tests/vidcheck/fixture.h"
#include "vidcheck/display/mode.h"
#include "vidcheck/display/vidfile.h"
#include "vidcheck/run/tests.h"
#include "vidcheck/run/vidcheck.h"

namespace {

namespace fs = std::filesystem;

// A 2 MB Marble at 640x480x8 whose pictures go to a fresh folder, removed
// afterwards.
class Snapshots : public vt::BenchTest {
 protected:
  void SetUp() override {
    vt::BenchTest::SetUp();
    discover(vt::boardBench("device_id = 0x0C41\nmemory_mb = 2"));
    folder = fs::temp_directory_path() / ("vidcheck-snapshots-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    machine().snapshotFolder = folder.string();
    validateMode();
    loadModeTiming();
    calculCrtcParam();
  }
  void TearDown() override {
    fs::remove_all(folder);
    vt::BenchTest::TearDown();
  }
  fs::path folder;
};

// Reads a PNG as 8-bit RGB; empty when it cannot.
std::vector<uint8_t> readPng(const std::string& path, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = image.width;
  height = image.height;
  return pixels;
}

TEST_F(Snapshots, APictureIsKeptAsItLeavesTheScreen) {
  setHiRes();
  // Through the 3-3-2 palette: 0xE0 is red, 0x1C green, 0x03 blue.
  board().frameBuffer().write(0, 4, 0x00031CE0);
  board().display().update();
  const int before = machine().snapshots;
  setVga();
  EXPECT_GT(machine().snapshots, before);

  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(folder)) files.push_back(f.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back().filename().string().substr(3), "-01_00_0-640x480x8.png");
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb = readPng(files.back().string(), width, height);
  ASSERT_EQ(width, 640u);
  ASSERT_EQ(height, 480u);
  const std::vector<uint8_t> first(rgb.begin(), rgb.begin() + 12);
  EXPECT_EQ(first, (std::vector<uint8_t>{252, 0, 0, 0, 252, 0, 0, 0, 255, 0, 0, 0}));
}

// Each drawing test's picture is written once when its signature is taken,
// named by its order and the operations that drew it.
TEST_F(Snapshots, EveryDrawingTestsPictureOnce) {
  EXPECT_EQ(0, runTests());
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(folder)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> drawings = {
      "rect+line-closed", "rect+line", "rect+autoline-closed", "rect+autoline", "rect+trap", "rect+rect-rstr",
      "rect+autoline-closed+blit-rstr", "rect+autoline-closed+iload"};
  ASSERT_GE(names.size(), drawings.size());
  const std::vector<std::string> last(names.end() - static_cast<long>(drawings.size()), names.end());
  for (size_t k = 0; k < drawings.size(); ++k)
    EXPECT_EQ("-01_00_0-640x480x8-" + drawings[k] + ".png", last[k].substr(3));
  uint32_t width = 0, height = 0;
  // The closed lines: grey background, a red line from the top-left corner.
  std::vector<uint8_t> lines = readPng((folder / last[0]).string(), width, height);
  ASSERT_EQ(640u * 480 * 3, lines.size());
  const auto rgb = [&](const std::vector<uint8_t>& p, uint32_t x, uint32_t y) {
    const size_t at = 3 * (static_cast<size_t>(y) * 640 + x);
    return std::vector<uint8_t>{p[at], p[at + 1], p[at + 2]};
  };
  EXPECT_EQ((std::vector<uint8_t>{72, 72, 85}), rgb(lines, 200, 30));
  EXPECT_EQ((std::vector<uint8_t>{252, 0, 0}), rgb(lines, 0, 0));
  // The raster bands: bop 0 clears, bop 15 sets every bit.
  std::vector<uint8_t> raster = readPng((folder / last[5]).string(), width, height);
  ASSERT_EQ(640u * 480 * 3, raster.size());
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), rgb(raster, 10, 10));
  EXPECT_EQ((std::vector<uint8_t>{252, 252, 255}), rgb(raster, 10, 470));
}

}  // namespace
