// Writers killed at random moments: every read sees the old or the new file whole, the
// sealing key is whole or absent, and the next start removes what the killed writers left.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake_sealer.h"
#include "store/atomic_file.h"
#include "store/config.h"
#include "store/json_files.h"
#include "store_test_support.h"

namespace demo {

struct Blob {
  std::string fill;
  bool operator==(const Blob&) const = default;
};
inline auto json_record(tw::json::tag<Blob>) {
  return tw::json::record<Blob>("Blob", tw::json::field("fill", &Blob::fill).required());
}

}  // namespace demo

namespace {

using namespace tarnwell::store;
using namespace store_test;

// Runs `work` in a child process until it is killed after a random while; `watch` runs
// in this process meanwhile (started after the fork, so the child holds no lock of it).
template <class Work>
void kill_during(Work work, std::mt19937& random, const std::function<void(const std::atomic<bool>&)>& watch = {}) {
  // The child says when its loop starts, so that the kill's random moment falls inside the
  // writes even where a forked child is slow to get going (under a sanitizer).
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(started[0]);
    const char byte = 1;
    (void)!::write(started[1], &byte, 1);
    for (;;) work();
  }
  ::close(started[1]);
  pollfd ready{started[0], POLLIN, 0};
  (void)::poll(&ready, 1, 10'000);
  ::close(started[0]);
  std::atomic<bool> killed{false};
  std::thread watcher;
  if (watch) watcher = std::thread([&] { watch(killed); });
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 20000)(random)));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  killed = true;
  if (watcher.joinable()) watcher.join();
}

std::vector<std::string> temp_files_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp") != std::string::npos) found.push_back(entry.path().filename());
  }
  return found;
}

TEST(KilledWriters, JsonFilesAreOldOrNewWholeAndTheirTempFilesGoAtTheNextStart) {
  TempDir dir;
  std::mt19937 random(20260);
  auto sealer = platform::make_fake_sealer();
  const demo::Blob old_value{std::string(300000, 'o')};
  const demo::Blob new_value{std::string(500000, 'n')};
  write_json(dir.path(), "routing_list.json", old_value);
  int temps_seen = 0;
  for (int round = 0; round < 30; ++round) {
    bool flip = false;
    kill_during([&] { write_json(dir.path(), "routing_list.json", (flip = !flip) ? new_value : old_value); }, random);
    auto read = read_json<demo::Blob>(dir.path(), "routing_list.json");
    ASSERT_TRUE(read) << "round " << round;
    EXPECT_TRUE(*read == old_value || *read == new_value) << "round " << round;
    temps_seen += static_cast<int>(temp_files_in(dir.path()).size());
    remove_stale_temp_files(dir.path());
    EXPECT_EQ(temp_files_in(dir.path()), std::vector<std::string>{}) << "round " << round;
  }
#if !defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer a forked child runs with the sanitizer's after-fork limits and its
  // timing is nothing like the product's, so there the rounds only check what every read sees.
  EXPECT_GT(temps_seen, 0) << "no kill landed inside a write";
#else
  (void)temps_seen;
#endif
}

TEST(KilledWriters, ConfigIsOldOrNewWholeWhileAReaderWatches) {
  TempDir dir;
  Lines::install();
  std::mt19937 random(7);
  auto sealer = platform::make_user_sealer(dir.path() / "sealing.key");
  const auto path = dir.path() / "config.toml";
  Config a;
  a.token = kSecretToken;
  a.custom_domains.assign(4000, "a.example");
  Config b = a;
  b.custom_domains.assign(6000, "b.example");
  save_config_to(path, a, *sealer);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> bad{0};
    bool flip = false;
    kill_during([&] { save_config_to(path, (flip = !flip) ? b : a, *sealer); }, random,
                [&](const std::atomic<bool>& killed) {
                  while (!killed) {
                    const Config seen = load_config_from(path, *sealer);
                    if (seen != a && seen != b) ++bad;
                  }
                });
    EXPECT_EQ(bad, 0) << "round " << round;
    remove_stale_temp_files(dir.path());
    EXPECT_EQ(temp_files_in(dir.path()), std::vector<std::string>{}) << "round " << round;
  }
}

TEST(KilledWriters, TheFirstSealingKeyIsWholeOrAbsentAndSavingWorksAfterwards) {
  TempDir dir;
  Lines& lines = Lines::install();
  std::mt19937 random(99);
  const auto key = dir.path() / "sealing.key";
  for (int round = 0; round < 30; ++round) {
    kill_during(
        [&] {
          ::unlink(key.c_str());
          (void)user_sealer(dir.path())->seal("x");
        },
        random);
    std::error_code error;
    const bool present = fs::exists(key, error);
    if (present) {
      EXPECT_EQ(fs::file_size(key), 32u) << "round " << round;
    }
    remove_stale_temp_files(dir.path());
    EXPECT_EQ(temp_files_in(dir.path()), std::vector<std::string>{}) << "round " << round;
    // Whatever the kill left, the next run seals and unseals.
    Config c;
    c.token = kSecretToken;
    save_config_to(dir.path() / "config.toml", c, *user_sealer(dir.path()));
    EXPECT_EQ(load_config_from(dir.path() / "config.toml", *user_sealer(dir.path())).token, kSecretToken)
        << "round " << round;
  }
  for (const auto& line : lines.take()) EXPECT_EQ(line.find("cannot seal"), std::string::npos) << line;
}

TEST(StaleTempFiles, OnlyTheFilesOfWritersThatAreGoneAreRemoved) {
  TempDir dir;
  Lines& lines = Lines::install();
  const pid_t gone = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  const std::string gone_pid = std::to_string(gone);
  const std::string mine = std::to_string(::getpid());
  for (const std::string& name : std::vector<std::string>{"profile.tmp." + gone_pid + "-0", "config.toml.tmp." + gone_pid + "-3",
                                 "sealing.key.tmp." + gone_pid + "-1", "usage.tmp", "profile.tmp.1-0",
                                 "profile.tmp." + mine + "-0", "profile.json", "notes.tmp.x-1", "tmp"}) {
    write(dir.path() / name, "x");
  }
  const auto removed = remove_stale_temp_files(dir.path());
  EXPECT_EQ(removed.size(), 4u);
  for (const std::string& kept : std::vector<std::string>{"profile.tmp.1-0", "profile.tmp." + mine + "-0", "profile.json", "notes.tmp.x-1", "tmp"}) {
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;  // pid 1 and this process are alive
  }
  EXPECT_EQ(lines.take(), std::vector<std::string>{"INFO tarnwell::store: removed 4 temporary files left by interrupted writes"});
  EXPECT_TRUE(remove_stale_temp_files(dir.path() / "missing").empty());
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));  // looking never creates the folder
}

}  // namespace
