#pragma once
// The one-time token that proves an elevated helper is the one we started: 32 random
// bytes as 64 lower-case hex digits, in a file only this user can read, gone when the
// set-up ends.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tw/result.h"

namespace tarnwell::vpn {

std::string make_token();

// Deletes the file when dropped, ignoring any error.
class TokenFile {
 public:
  explicit TokenFile(std::filesystem::path path) : path_(std::move(path)) {}
  TokenFile(TokenFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TokenFile& operator=(TokenFile&&) = delete;
  TokenFile(const TokenFile&) = delete;
  ~TokenFile();

 private:
  std::filesystem::path path_;
};

// helper_dir/helper-<pid>.token.
std::filesystem::path token_file_path(const std::filesystem::path& helper_dir, std::uint32_t pid);

// Creates the folder (the user's alone) and the file afresh with the token; the error's
// text is write_error_text's.
tw::Result<TokenFile> write_token_file(const std::filesystem::path& path, const std::string& token);

// "write <path>: <the error's text>".
std::string write_error_text(const std::filesystem::path& path, const tw::Error& error);

// Equal lengths and equal bytes, in a time that does not depend on where they differ.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace tarnwell::vpn
