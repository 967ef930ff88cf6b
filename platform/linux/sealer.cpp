#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/private_dirs.h"
#include "platform/sealer.h"

namespace platform {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
using Key = std::array<unsigned char, kKeySize>;

tw::Result<Key> read_key(int fd, const std::filesystem::path& path) {
  Key key{};
  std::size_t done = 0;
  while (done < key.size()) {
    const ssize_t n = ::read(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return tw::fail("read sealing key " + path.string() + ": file too short");
    done += static_cast<std::size_t>(n);
  }
  return key;
}

// Opens the key file, making it exclusively with a new random key when it is missing.
tw::Result<Key> load_or_create_key(const std::filesystem::path& path) {
  if (auto created = create_private_dirs(path.parent_path()); !created) return tw::fail(std::move(created).error());
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    auto key = read_key(fd, path);
    ::close(fd);
    return key;
  }
  if (errno != ENOENT) return tw::fail(tw::Error::last_os_error("open sealing key " + path.string()));
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return tw::fail("make sealing key: no randomness");
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return load_or_create_key(path);  // another process made it first
    return tw::fail(tw::Error::last_os_error("create sealing key " + path.string()));
  }
  const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return tw::fail(tw::Error::last_os_error("write sealing key " + path.string()));
  }
  return key;
}

class UserSealer final : public Sealer {
 public:
  explicit UserSealer(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  tw::Result<std::string> seal(std::string_view plain) override {
    auto key = key_once();
    if (!key) return tw::fail(std::move(key).error());
    std::string out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    if (RAND_bytes(bytes, kNonceSize) != 1) return tw::fail("seal: no randomness");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), bytes) == 1 &&
              EVP_EncryptUpdate(ctx, bytes + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, bytes + kNonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, bytes + kNonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return tw::fail("seal: cipher failed");
    return out;
  }

  tw::Result<std::string> unseal(std::string_view sealed) override {
    if (sealed.size() < kNonceSize + kTagSize) return tw::fail("unseal: too short");
    auto key = key_once();
    if (!key) return tw::fail(std::move(key).error());
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t body = sealed.size() - kNonceSize - kTagSize;
    std::string out(body, '\0');
    std::array<unsigned char, kTagSize> tag{};
    std::copy(bytes + kNonceSize + body, bytes + sealed.size(), tag.begin());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), bytes) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, bytes + kNonceSize,
                                static_cast<int>(body)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return tw::fail("unseal: not sealed by this user");
    return out;
  }

 private:
  tw::Result<Key> key_once() {
    std::lock_guard lock(mutex_);
    if (!key_) {
      auto key = load_or_create_key(key_file_);
      if (!key) return tw::fail(std::move(key).error());
      key_ = *key;
    }
    return *key_;
  }

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<Key> key_;
};

}  // namespace

std::unique_ptr<Sealer> make_user_sealer(std::filesystem::path key_file) {
  return std::make_unique<UserSealer>(std::move(key_file));
}

}  // namespace platform
