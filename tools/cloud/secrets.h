// Password hashing and bearer tokens of zentrel-cloud.
//
// Passwords and PINs are hashed with bcrypt (cost 10, a fresh salt each time) and checked
// in constant time. Tokens are 32 random bytes in hexadecimal; the server keeps only their
// SHA-256 digest.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>

#include "core/result.h"

namespace zentrel::cloudserver {

Result<std::string> HashPassword(const std::string& password);
bool CheckPassword(const std::string& password, const std::string& hash);
std::string NewToken();
std::string TokenDigest(const std::string& token);
// HMAC-SHA256 of `message` under `key`, in hexadecimal: a signature only this server can make.
std::string Sign(const std::string& key, const std::string& message);
// A six-digit e-mail verification code.
std::string NewVerificationCode();

}  // namespace zentrel::cloudserver
