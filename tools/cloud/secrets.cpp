/*
 * Makes and checks the server's secrets: bcrypt hashes through crypt_r, random tokens and codes
 * from OpenSSL's generator, and SHA-256 digests and HMAC-SHA256 signatures, each answered in
 * hexadecimal through HexLower. Every hashing call gives crypt_r its own zeroed crypt_data, so
 * calls share no state.
 */
#include "secrets.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/text.h"

namespace zentrel::cloudserver {

Result<std::string> HashPassword(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) == nullptr) {
    return Error("could not make a password salt");
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hashed = crypt_r(password.c_str(), salt, data.get());
  // crypt_r can report failure with a text starting with '*' instead of null, so both are refused.
  if (hashed == nullptr || hashed[0] == '*') return Error("could not hash the password");
  return std::string(hashed);
}

bool CheckPassword(const std::string& password, const std::string& hash) {
  if (hash.empty()) return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // The stored hash serves as the setting: crypt_r reads its salt and cost, so the right password
  // gives the same text again.
  const char* again = crypt_r(password.c_str(), hash.c_str(), data.get());
  if (again == nullptr || again[0] == '*') return false;
  const size_t n = std::strlen(again);
  // Lengths are compared first because CRYPTO_memcmp compares only equal lengths, taking the same
  // time wherever the texts differ.
  return n == hash.size() && CRYPTO_memcmp(again, hash.data(), n) == 0;
}

std::string NewToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no safe token without randomness
  return HexLower(bytes, sizeof bytes);
}

std::string TokenDigest(const std::string& token) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(token.data(), token.size(), md, &n, EVP_sha256(), nullptr);
  return HexLower(md, n);
}

std::string Sign(const std::string& key, const std::string& message) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), md, &n);
  return HexLower(md, n);
}

std::string NewVerificationCode() {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  uint32_t v = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  char out[8];
  // The remainder keeps six digits, zero-padded: 1234567 gives "234567", 42 gives "000042".
  std::snprintf(out, sizeof out, "%06u", v % 1000000u);
  return out;
}

}  // namespace zentrel::cloudserver
