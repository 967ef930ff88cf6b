/*
 * Hashes a file in chunks with OpenSSL's SHA-256 and compares the result with the digest the build
 * expects. Three small descriptor functions hide the difference between Windows and POSIX, so the
 * read loop is the same on both.
 */
#include "helper/install/file_digest.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tarnwell::helper::service::win {
namespace {

// The C runtime's descriptors on either system; the path is UTF-16 on Windows.
#if defined(_WIN32)
int open_to_read(const std::filesystem::path& path) { return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
long read_some(int fd, unsigned char* buffer, unsigned size) { return ::_read(fd, buffer, size); }
void close_fd(int fd) { ::_close(fd); }
#else
// O_CLOEXEC, like _O_NOINHERIT above, keeps the descriptor out of programs started meanwhile.
int open_to_read(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
long read_some(int fd, unsigned char* buffer, unsigned size) { return ::read(fd, buffer, size); }
void close_fd(int fd) { ::close(fd); }
#endif

}  // namespace

tw::Result<std::string> file_sha256(const std::filesystem::path& path) {
  const int fd = open_to_read(path);
  if (fd < 0) return tw::fail(tw::Error::last_os_error("read " + path.string()));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  int read_error = 0;
  unsigned char buffer[64 * 1024];
  // A hashing failure leaves through ok and a read failure through read_error, so each gets its
  // own message once the descriptor is closed.
  while (ok) {
    const long n = read_some(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once because closing the descriptor may overwrite errno.
      read_error = errno;
      break;
    }
    if (n == 0) break;
    ok = EVP_DigestUpdate(ctx.get(), buffer, static_cast<std::size_t>(n)) == 1;
  }
  close_fd(fd);
  if (read_error != 0) return tw::fail(tw::Error::from_os(read_error).context("read " + path.string()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return tw::fail("hash " + path.string());
  std::string hex;
  // Two digits per byte keep leading zeros: 10 becomes "0a", and 32 bytes give 64 digits.
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

tw::Status check_driver_digest(const std::filesystem::path& path, const std::string& name,
                               const std::optional<std::string>& expected) {
  // A missing digest is a refusal, not a skipped check, and is decided before the file is opened.
  if (!expected || expected->empty()) {
    return tw::fail(fmt::format("this build has no expected SHA-256 for {}; refusing to install the service", name));
  }
  auto actual = TW_TRY(file_sha256(path));
  std::string want;
  // file_sha256 writes lower case, so A to F are folded: 'B' - 'A' + 'a' is 'b'. Other characters
  // stay as they are, and a malformed value simply fails the comparison.
  for (char c : *expected) want += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  if (actual != want) {
    return tw::fail(fmt::format("{} at {} has SHA-256 {}, not the {} this build expects", name, path.string(), actual,
                                want));
  }
  return {};
}

}  // namespace tarnwell::helper::service::win
