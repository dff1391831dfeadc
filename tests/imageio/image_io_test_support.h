// Helpers of the image-file tests: building rasters, reading every page, and asking the
// peers (Pillow, ImageMagick) what they decode from a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/imageio/image_io.h"

namespace tavpcx::imageio::test {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
Bytes Cat(const Bytes& a, const Bytes& b);
Raster MakeRaster(PixelKind kind, uint32_t width, uint32_t height, Bytes pixels);
// A raster of the kind with a pattern in every pixel that differs from row to row.
Raster PatternRaster(PixelKind kind, uint32_t width, uint32_t height);
std::vector<Raster> ReadAll(const Bytes& file);
// Three bytes per pixel, row by row: what the raster shows (Bilevel set = white).
Bytes ToRgb(const Raster& image);

struct PeerImage {
  uint32_t width = 0, height = 0;
  Bytes rgb;
};
// Whether Pillow and ImageMagick run here (not under Wine).
bool PeersRunHere();
// Every frame of the file as Pillow decodes it, converted to RGB.
std::vector<PeerImage> PillowRead(const std::filesystem::path& file);
// Every frame of the file as ImageMagick decodes it, at 8 bits per sample, over white.
std::vector<PeerImage> MagickRead(const std::filesystem::path& file);
// Runs a shell command; true when it exits with 0.
bool Run(const std::string& command);
std::string Quote(const std::filesystem::path& path);

}  // namespace tavpcx::imageio::test
