#pragma once
// Secrets, through libsodium: random tokens, SHA-256, and instructors'
// passwords hashed with argon2id.

#include <string>
#include <string_view>

// Once, before any other call; false when libsodium cannot start.
bool initCrypto();

// A random secret of 32 bytes as base64url without padding (43 characters).
std::string randomToken();

// A join code: six characters from an alphabet without look-alikes (no 0, O,
// 1, I), some 2^30 codes.
std::string randomJoinCode();

// A random identifier of 16 bytes as 32 hex digits.
std::string randomId();

// SHA-256 as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

// Tokens and seat secrets carry 256 random bits: what the store keeps of
// them is their SHA-256, which is enough for a secret nobody can guess, and
// comparing it costs nothing per message.
std::string secretHash(std::string_view secret);

// Whether two texts are equal, in a time that depends on their length only.
bool sameSecret(std::string_view a, std::string_view b);

// argon2id at libsodium's interactive cost (some 64 MiB and a fraction of a
// second); empty when the memory cannot be had.
std::string hashPassword(std::string_view password);
bool passwordMatches(const std::string& hash, std::string_view password);

// The rules for an instructor's password, with the reason it is refused.
constexpr size_t shortestPassword = 10;
constexpr size_t longestPassword = 1024;
bool passwordAcceptable(std::string_view password, std::string* reason);
