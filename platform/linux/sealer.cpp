/*
 * Encrypts strings with AES-256-GCM under a key kept in a file, and decrypts them again. Both
 * directions get the key from key_once, which loads or makes it on first use and then keeps it in
 * memory. A sealed value is the mark, a random nonce, the ciphertext and the tag, in that order,
 * and unseal cuts it apart by the same fixed sizes. A key file of the wrong length is replaced and
 * reported through the callback; one that is refused makes the call fail.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/private_dirs.h"
#include "platform/sealer.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Stands unencrypted at the front of a sealed value, so is_sealed_form needs no key. Values stored
// under one mark are not recognised after it changes.
constexpr std::string_view kMark = "TWS1";
using Key = std::array<unsigned char, kKeySize>;

// What opening an existing key gave: the key, a damage that a new key mends (only
// content of the wrong length), or a refusal: a file that is not ours to use or replace,
// or one that could not be read now (out of descriptors or memory, an I/O error), which
// is left alone so that the key still works once the cause is gone.
struct KeyRead {
  // At most one of the two is set. Both empty means there is no file, and load_or_create_key then
  // creates one.
  std::optional<Key> key;
  std::optional<tw::Error> damaged;
};

tw::Result<KeyRead> read_key(const PrivateDir& dir, const std::string& name, const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO before the type check below can refuse it.
  // O_NOFOLLOW turns a link in the last place into ELOOP.
  const int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyRead{};
    if (errno == ELOOP) return tw::fail(tw::Error("sealing key " + path.string() + " is a link"));
    return tw::fail(tw::Error::last_os_error("open sealing key " + path.string()));
  }
  struct stat st {};
  std::optional<tw::Error> refused;
  // The checks use the open descriptor, so they describe the very file that is read below, even if
  // the name is moved meanwhile.
  if (::fstat(fd, &st) != 0) {
    refused = tw::Error::last_os_error("open " + path.string());
  } else if (!S_ISREG(st.st_mode)) {
    refused = tw::Error("sealing key " + path.string() + " is not a regular file");
  } else if (st.st_uid != ::geteuid()) {
    refused = tw::Error(fmt::format("sealing key {} belongs to another user (uid {})", path.string(), st.st_uid));
  } else if ((st.st_mode & 077) != 0) {
    (void)::fchmod(fd, 0600);
  }
  if (refused) {
    ::close(fd);
    return tw::fail(std::move(*refused));
  }
  Key key{};
  std::size_t done = 0;
  unsigned char extra = 0;
  std::optional<tw::Error> damaged;
  // Reads until the key is full, then asks for one more byte to notice a longer file. With 32
  // bytes the second read gives 0 and the key stands; with 33 it fills extra and the file counts
  // as damaged; with 20 the end comes at done = 20, which is damaged too.
  while (true) {
    unsigned char* into = done < key.size() ? key.data() + done : &extra;
    const std::size_t room = done < key.size() ? key.size() - done : 1;
    const ssize_t n = ::read(fd, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close, which may overwrite errno.
      auto failed = tw::Error::last_os_error("read sealing key " + path.string());
      ::close(fd);
      return tw::fail(std::move(failed));
    }
    if (n == 0) {
      if (done < key.size()) damaged = tw::Error(fmt::format("{} holds {} of {} bytes", path.string(), done, kKeySize));
      break;
    }
    if (done >= key.size()) {
      damaged = tw::Error(fmt::format("{} is longer than {} bytes", path.string(), kKeySize));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (damaged) return KeyRead{std::nullopt, std::move(damaged)};
  return KeyRead{key, std::nullopt};
}

tw::Result<Key> fresh_key() {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return tw::fail("make sealing key: no randomness");
  return key;
}

std::string_view as_text(const Key& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// The key of `path`, made when missing and remade when damaged. A new key is written
// whole to a temporary name and renamed into place, so a crash never leaves a part.
tw::Result<Key> load_or_create_key(const fs::path& path, const KeyReplaced& replaced) {
  auto dir = PrivateDir::open(path.parent_path());
  if (!dir) return tw::fail(std::move(dir).error().context("open sealing key " + path.string()));
  const std::string name = path.filename().string();
  // Another round happens only on EEXIST, when a key appeared after read_key found none. The next
  // round then reads that key instead of making one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto existing = read_key(*dir, name, path);
    if (!existing) return tw::fail(std::move(existing).error());
    if (existing->key) return *existing->key;
    auto key = fresh_key();
    if (!key) return key;
    // Values sealed under the lost key cannot be opened with the new one, so the callback is told,
    // but only once the new key is in place.
    if (existing->damaged) {
      if (auto written = dir->write_atomically(name, as_text(*key), name + ".tmp"); !written) {
        return tw::fail(std::move(written).error().context("replace sealing key " + path.string()));
      }
      if (replaced) replaced(path, *existing->damaged);
      return *key;
    }
    // Missing: the first process to rename its key into place wins; the others read it.
    auto written = dir->write_atomically(name, as_text(*key), name + ".tmp", false);
    if (written) return *key;
    if (written.error().os_code() != EEXIST) {
      return tw::fail(std::move(written).error().context("create sealing key " + path.string()));
    }
  }
  return tw::fail("create sealing key " + path.string() + ": it keeps changing");
}

class UserSealer final : public Sealer {
 public:
  UserSealer(fs::path key_file, KeyReplaced replaced) : key_file_(std::move(key_file)), replaced_(std::move(replaced)) {}

  tw::Result<std::string> seal(std::string_view plain) override {
    auto key = key_once();
    if (!key) return tw::fail(std::move(key).error());
    // GCM ciphertext is as long as the plaintext, so the result is 4 + 12 + 16 = 32 bytes longer:
    // 5 bytes in give 37 out.
    std::string out(kMark.size() + kNonceSize + plain.size() + kTagSize, '\0');
    std::copy(kMark.begin(), kMark.end(), out.begin());
    auto* bytes = reinterpret_cast<unsigned char*>(out.data()) + kMark.size();
    // Each call draws a new nonce, because GCM loses its protection when one repeats under the
    // same key.
    if (RAND_bytes(bytes, kNonceSize) != 1) return tw::fail("seal: no randomness");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The chain stops at the first failure, a null context included. No nonce length is set
    // because 12 is the default for GCM, and the tag exists only after the final step.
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
    // This also guards the subtraction below: at least 28 bytes remain after the mark, so body may
    // be 0 but cannot wrap around.
    if (!is_sealed_form(sealed)) return tw::fail("unseal: not a sealed value");
    auto key = key_once();
    if (!key) return tw::fail(std::move(key).error());
    sealed.remove_prefix(kMark.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t body = sealed.size() - kNonceSize - kTagSize;
    std::string out(body, '\0');
    std::array<unsigned char, kTagSize> tag{};
    std::copy(bytes + kNonceSize + body, bytes + sealed.size(), tag.begin());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The final step compares the tag, so it must be set before. The update has already filled out
    // by then, and the text is handed on only if the whole chain succeeded.
    bool ok = ctx != nullptr && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), bytes) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, bytes + kNonceSize,
                                static_cast<int>(body)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return tw::fail("unseal: not sealed by this user");
    return out;
  }

  bool is_sealed_form(std::string_view bytes) const override {
    return bytes.size() >= kMark.size() + kNonceSize + kTagSize && bytes.starts_with(kMark);
  }

 private:
  tw::Result<Key> key_once() {
    // Held during the load as well, so threads sharing this object make one key between them. A
    // failure is not remembered, and the next call tries again.
    std::lock_guard lock(mutex_);
    if (!key_) {
      auto key = load_or_create_key(key_file_, replaced_);
      if (!key) return tw::fail(std::move(key).error());
      key_ = *key;
    }
    return *key_;
  }

  fs::path key_file_;
  KeyReplaced replaced_;
  std::mutex mutex_;
  std::optional<Key> key_;
};

}  // namespace

std::unique_ptr<Sealer> make_user_sealer(std::filesystem::path key_file, KeyReplaced replaced) {
  return std::make_unique<UserSealer>(std::move(key_file), std::move(replaced));
}

}  // namespace platform
