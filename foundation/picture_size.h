#pragma once
// The picture size that file descriptions of GIF and JPEG files carry in
// front: "(WxHxC) " with width, height and colours read from the file's
// header.
#include <string>
#include <string_view>

namespace veldra {

// The description with "(WxHxC) " in front when the picture's size is known
// and none of the three numbers occurs in it already; a short or malformed
// file, or one that is no plain file, gives the description unchanged. The
// result is cut at 255 characters.
std::string GifSizeText(const std::string& path, std::string_view description);
std::string JpegSizeText(const std::string& path, std::string_view description);

}  // namespace veldra
