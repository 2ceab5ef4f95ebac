#pragma once

// Texts of OpenCV's persistence format (YAML flavour) read with yaml-cpp, a strict parser that
// refuses what it does not understand: a "%YAML:1.0" first line, then one document whose top
// level is a map; matrices are maps with the keys rows, cols, dt and data, usually tagged
// "!!opencv-matrix".

#include <opencv2/core.hpp>
#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Talvo::OpenCvYaml {

// Calibration texts are a few kilobytes; anything far larger is not one.
inline constexpr std::size_t kMaximumTextSize = 1 << 20;

// The whole token as a double in decimal notation, as the format writes numbers: an optional
// sign, "1.", "1.5e-03". No locale; nothing for any other text.
std::optional<double> parseDecimal(const std::string& token);

// True when the text starts with the "%YAML" header line that the format writes.
bool hasHeader(const std::string& text);

// The top-level map of the text; the header line is skipped when present. IOException, naming
// `source`, for a text that is too large or whose top level is not a map; yaml-cpp's own
// exceptions for a text that is not YAML.
YAML::Node parseMap(const std::string& text, const std::string& source);

// The matrix stored under `key` of `map`, with the element type its "dt" names (one channel);
// an empty matrix when the key is missing or null. IOException naming the key and `source` for
// anything else that is not a well-formed matrix: rows x cols must match the data, and every
// element must be a number that the element type holds and that single precision can hold
// (".nan" and ".inf" pass, for the caller's own checks).
cv::Mat readMatrix(const YAML::Node& map, const std::string& key, const std::string& source);

// The text of a scalar under `key`; `fallback` when missing or null. IOException for a map or
// a sequence.
std::string readText(
    const YAML::Node& map, const std::string& key, const std::string& source, const std::string& fallback);

// A whole number under `key` within the 32-bit range; `fallback` when missing or null.
std::int32_t readInt(const YAML::Node& map, const std::string& key, const std::string& source, std::int32_t fallback);

} // namespace Talvo::OpenCvYaml
