/*
 * Turns libsodium's random bytes, SHA-256 digests and password hashes into printable strings, and
 * checks candidates against them. The encoders end their text with a NUL inside a fixed array, so
 * each buffer has one char more than the text and the std::string is built up to that NUL. The
 * code keeps no state of its own.
 */
#include "class/crypto.h"

#include <sodium.h>

#include <array>

bool initCrypto()
{
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, so a
    // repeated call still counts as success.
    return sodium_init() >= 0;
}

std::string randomToken()
{
    std::array<unsigned char, 32> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> text;
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return text.data();
}

std::string randomJoinCode()
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    // The sizeof counts the closing NUL; less one it is 32, so the index runs from 0 to 31 and
    // each character is equally likely.
    for (int i = 0; i < 6; ++i)
        code += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return code;
}

std::string randomId()
{
    std::array<unsigned char, 16> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    std::array<char, 33> text;
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    return text.data();
}

std::string sha256Hex(std::string_view data)
{
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> text;
    sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
    return text.data();
}

std::string secretHash(std::string_view secret)
{
    return sha256Hex(secret);
}

bool sameSecret(std::string_view a, std::string_view b)
{
    // Lengths are compared first because sodium_memcmp reads a.size() bytes from both; two empty
    // views are equal without handing it their possibly null pointers.
    return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

std::string hashPassword(std::string_view password)
{
    std::array<char, crypto_pwhash_STRBYTES> hash;
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return hash.data();
}

bool passwordMatches(const std::string& hash, std::string_view password)
{
    // The stored string carries its own salt and cost, so verification needs nothing else; hashing
    // the password again would give a different string.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool passwordAcceptable(std::string_view password, std::string* reason)
{
    // Both limits are inclusive, 10 and 1024 pass; the reason is written only on refusal.
    if (password.size() < shortestPassword) {
        *reason = "a password has at least " + std::to_string(shortestPassword) + " characters";
        return false;
    }
    if (password.size() > longestPassword) {
        *reason = "a password has at most " + std::to_string(longestPassword) + " characters";
        return false;
    }
    return true;
}
