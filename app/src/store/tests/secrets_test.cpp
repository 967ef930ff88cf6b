// Credentials in the files of the data folder: sealed in every cache that holds one, and a
// damaged sealing key never disables saving for good.
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "store/config.h"
#include "store/json_files.h"
#include "store_test_support.h"
#include "tw_api/records.h"

namespace {

using namespace tarnwell::store;
using namespace store_test;

const std::string kOtherUuid = "a1b2c3d4-0000-4000-8000-5ec7e75ec7e7";

tw_api::User profile() {
  tw_api::User user;
  user.id = 7;
  user.email = "u@example.com";
  user.vless_uuid = kSecretUuid;
  user.plan = tw_api::UserPlan{};
  user.plan->name = "Pro";
  user.plan->slug = "pro";
  return user;
}

tw_api::ConnectResponse connect_answer() {
  tw_api::ConnectResponse answer;
  tw_api::ConnectServer server;
  server.hostname = "de1.example.net";
  server.vless_config.public_key = "pk";
  server.vless_config.short_id = "ab";
  server.vless_config.sni = "www.example.com";
  answer.servers = {server};
  answer.vless_uuid = kOtherUuid;
  answer.country = "DE";
  return answer;
}

TEST(SealedCaches, NoCacheHoldsItsSecretInTheClear) {
  TempDir dir;
  Lines::install();
  const auto data = dir.path();
  struct Case {
    std::string file;
    std::vector<std::string> secrets;  // what must not appear in the file
    std::function<void()> write;
    std::function<bool()> reads_back;
  };
  tw_api::CountryListResponse countries;
  countries.countries = {tw_api::Country{}};
  countries.countries[0].country = "DE";
  Config config;
  config.token = kSecretToken;
  config.email = "u@example.com";
  const Case cases[] = {
      {"profile.json", {kSecretUuid}, [&] { write_json(data, "profile.json", profile()); },
       [&] { return read_json<tw_api::User>(data, "profile.json") == profile(); }},
      {"connect-DE.json", {kOtherUuid}, [&] { write_json(data, "connect-DE.json", connect_answer()); },
       [&] { return read_json<tw_api::ConnectResponse>(data, "connect-DE.json") == connect_answer(); }},
      {"countries.json", {}, [&] { write_json(data, "countries.json", countries); },
       [&] { return read_json<tw_api::CountryListResponse>(data, "countries.json") == countries; }},
      {"config.toml", {kSecretToken}, [&] { save_config_to(data / "config.toml", config, *user_sealer(data)); },
       [&] { return load_config_from(data / "config.toml", *user_sealer(data)) == config; }},
  };
  for (const auto& c : cases) {
    c.write();
    const std::string text = read(data / c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    for (const auto& secret : c.secrets) EXPECT_EQ(text.find(secret), std::string::npos) << c.file << ": " << text;
    EXPECT_TRUE(c.reads_back()) << c.file;
  }
  // The record's own written form (the wire form) is unchanged and still carries the value.
  EXPECT_NE(tw_api::User::serialize(profile()).find(kSecretUuid), std::string::npos);
  // And nothing else in the folder holds them either (the key is binary, the files sealed).
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string text = read(entry.path());
    for (const auto& secret : {kSecretUuid, kOtherUuid, kSecretToken}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
    }
  }
}

#if !defined(_WIN32)  // the key file is Linux's: DPAPI keeps the user's key itself
TEST(SealedCaches, ARequiredCredentialUnderALostKeyMakesTheRecordAbsent) {
  TempDir dir;
  Lines::install();
  write_json(dir.path(), "connect-DE.json", connect_answer());
  write_json(dir.path(), "profile.json", profile());
  fs::resize_file(dir.path() / "sealing.key", 0);
  EXPECT_EQ(read_json<tw_api::ConnectResponse>(dir.path(), "connect-DE.json"), std::nullopt);
  auto user = read_json<tw_api::User>(dir.path(), "profile.json");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->vless_uuid, std::nullopt);  // never the sealed text taken as a uuid
  EXPECT_EQ(user->email, "u@example.com");
}
#endif

// The sealing key file is Linux's: Windows seals with DPAPI.
#if !defined(_WIN32)
TEST(SealingKey, AShortOrDamagedKeyIsReplacedWithOneWarnAndSavingWorksAgain) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string warn_part;
  };
  const Case cases[] = {
      {"empty (killed while it was first written)", [](const fs::path& key) { fs::resize_file(key, 0); },
       "holds 0 of 32 bytes"},
      {"short", [](const fs::path& key) { fs::resize_file(key, 5); }, "holds 5 of 32 bytes"},
      {"long", [](const fs::path& key) { fs::resize_file(key, 33); }, "is longer than 32 bytes"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Lines& lines = Lines::install();
    const auto path = dir.path() / "config.toml";
    Config config;
    config.token = kSecretToken;
    save_config_to(path, config, *user_sealer(dir.path()));
    c.damage(dir.path() / "sealing.key");
    // The old token counts as absent: the user signs in again, once.
    EXPECT_EQ(load_config_from(path, *user_sealer(dir.path())).token, std::nullopt) << c.what;
    auto logged = lines.take();
    ASSERT_EQ(logged.size(), 1u) << c.what;
    EXPECT_EQ(logged[0].rfind("WARN tarnwell::store: sealing key sealing.key was damaged (", 0), 0u) << logged[0];
    EXPECT_NE(logged[0].find(c.warn_part), std::string::npos) << logged[0];
    EXPECT_EQ(fs::file_size(dir.path() / "sealing.key"), 32u);
    EXPECT_EQ(mode_of(dir.path() / "sealing.key"), k600);
    save_config_to(path, config, *user_sealer(dir.path()));
    EXPECT_EQ(load_config_from(path, *user_sealer(dir.path())).token, kSecretToken) << c.what;
    EXPECT_TRUE(lines.take().empty()) << c.what;
  }
}

// A key that cannot be read now (no descriptor left, no permission) is not damaged: the
// load fails, the file stays, and the same key works once the cause is gone, so the token
// sealed under it still unseals.
TEST(SealingKey, AKeyThatCannotBeReadNowIsLeftAsItIsAndWorksAgainLater) {
  TempDir dir;
  const std::string secret = "the user's token";
  const auto sealed = user_sealer(dir.path())->seal(secret);
  ASSERT_TRUE(sealed);
  const auto key = dir.path() / "sealing.key";
  const std::string key_bytes = read(key);
  Lines& lines = Lines::install();

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The sanitizers' runtimes need descriptors of their own to check memory, so this case
  // runs in the plain build.
  // Out of descriptors: with 1, 2, ... descriptors free, one of the loads gets its folder
  // open and fails on the key itself.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  bool key_open_failed = false;
  for (int free_slots = 1; free_slots <= 6; ++free_slots) {
    std::vector<int> filler;
    int highest = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low{static_cast<rlim_t>(highest + 2), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
    for (int i = 0; i < free_slots && !filler.empty(); ++i) {
      ::close(filler.back());
      filler.pop_back();
    }
    auto unsealed = user_sealer(dir.path())->unseal(*sealed);
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    if (unsealed) break;
    const std::string report = unsealed.error().report();
    if (report.find("open sealing key") != std::string::npos) {
      EXPECT_NE(report.find(std::strerror(EMFILE)), std::string::npos) << report;
      key_open_failed = true;
    }
    EXPECT_EQ(read(key), key_bytes) << free_slots << " free: " << report;
  }
  EXPECT_TRUE(key_open_failed);
#endif

  if (::geteuid() == 0) {
    // As the key's owner, who cannot read it (root would read it whatever its mode).
    TempDir other;
    const auto data = other.path() / "data";
    fs::create_directories(data);
    fs::copy_file(key, data / "sealing.key");
    ::chmod((data / "sealing.key").c_str(), 0000);
    ASSERT_EQ(::chown(other.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((data / "sealing.key").c_str(), 65534, 65534), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
      Lines& child_lines = Lines::install();
      auto again = user_sealer(data)->unseal(*sealed);
      if (again) ::_exit(11);
      if (again.error().report().find(std::strerror(EACCES)) == std::string::npos) {
        std::fprintf(stderr, "%s\n", again.error().report().c_str());
        ::_exit(12);
      }
      if (!child_lines.take().empty()) ::_exit(13);  // nothing was replaced
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(data / "sealing.key"), key_bytes);
    ::chmod((data / "sealing.key").c_str(), 0600);
  }
  EXPECT_EQ(user_sealer(dir.path())->unseal(*sealed).value_or(""), secret);
  EXPECT_TRUE(lines.take().empty());
}

TEST(SealingKey, AKeyOfAnotherUserOrALinkIsRefusedAndLeftAsItIs) {
  TempDir dir;
  Lines& lines = Lines::install();
  const auto key = dir.path() / "sealing.key";
  const std::string planted(32, '\0');  // an all-zero key anyone could compute with
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string refusal;
  };
  const fs::path target = dir.path() / "elsewhere.key";
  std::vector<Case> cases = {
      {"link", [&] { write(target, planted); fs::create_symlink(target, key); }, "sealing key " + key.string() + " is a link"},
      {"folder", [&] { fs::create_directories(key); }, "sealing key " + key.string() + " is not a regular file"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's", [&] { write(key, planted); ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0); },
                     "sealing key " + key.string() + " belongs to another user (uid 65534)"});
  }
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(key, ignored);
    c.plant();
    auto sealer = user_sealer(dir.path());
    auto sealed = sealer->seal("secret");
    ASSERT_FALSE(sealed) << c.what;
    EXPECT_EQ(sealed.error().report(), c.refusal) << c.what;
    Config config;
    config.token = kSecretToken;
    save_config_to(dir.path() / "config.toml", config, *sealer);
    EXPECT_EQ(read(dir.path() / "config.toml").find("token"), std::string::npos) << c.what;
    EXPECT_EQ(lines.take(), std::vector<std::string>{"WARN tarnwell::store: cannot seal the session token; it is not saved"});
  }
  EXPECT_EQ(read(target), planted);
}

#endif

}  // namespace
