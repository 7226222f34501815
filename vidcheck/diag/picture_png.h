// A picture as PNG (8-bit RGB), for the snapshot folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `rgb` holds width x height colours 0xRRGGBB, line after line.
std::string encodePng(uint32_t width, uint32_t height, const std::vector<uint32_t>& rgb);
