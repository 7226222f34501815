/*
 * Encodes a picture as an 8-bit RGB PNG through libpng, asking the caller's callback for each
 * pixel, row by row from the top, so that one row is held at a time. Failures from libpng and from
 * the stream both end in `ok`, and the file is closed on either path.
 */
#include "bench/core/snapshot.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

bool writePng(std::FILE* file, uint32_t width, uint32_t height, const std::function<uint32_t(uint32_t, uint32_t)>& pixel,
              std::string& reason) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // libpng reports a fatal error by jumping back here with a nonzero result; encoding is then
  // skipped.
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(3 * static_cast<size_t>(width));
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t c = pixel(x, y);
        row[3 * x] = static_cast<png_byte>(c >> 16);
        row[3 * x + 1] = static_cast<png_byte>(c >> 8);
        row[3 * x + 2] = static_cast<png_byte>(c);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  // Cleared so that a stale errno is not blamed on the flush.
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) ok = false;
  int error = errno;
  if (std::fclose(file) != 0) {
    ok = false;
    if (!error) error = errno;
  }
  if (!ok) reason = error ? std::strerror(error) : "write error";
  return ok;
}

}  // namespace bench
