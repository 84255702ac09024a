#pragma once
// SHA-256 (FIPS 180-4) of a text, for the debrief to name the exact file an
// exercise ran from: the same digest as sha256sum gives for the file.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

std::array<uint8_t, 32> sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits, as sha256sum writes it.
std::string sha256Hex(std::string_view bytes);
