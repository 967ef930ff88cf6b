// The data folder is the user's alone: folders 0700, files 0600, wider ones narrowed,
// another user's refused; files are read only when regular, without blocking, under a cap.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

#include "platform/fake_sealer.h"
#include "store/atomic_file.h"
#include "store/config.h"
#include "store/data_dir.h"
#include "store/json_files.h"
#include "store_test_support.h"

namespace demo {

// Declares no secret_fields, so the folder and file rules can be tested apart from sealing.
struct Note {
  std::string text;
  bool operator==(const Note&) const = default;
};
inline auto json_record(tw::json::tag<Note>) {
  return tw::json::record<Note>("Note", tw::json::field("text", &Note::text).required());
}

}  // namespace demo

namespace {

using namespace tarnwell::store;
using namespace store_test;

// Modes, owners, links, FIFOs and the Linux data folder's environment: Windows has none
// of them (its folders' rights are the platform layer's, checked there).
#if !defined(_WIN32)
constexpr uid_t kOtherUser = 65534;

TEST(PrivateFiles, EveryFolderAndFileTheStoreMakesIsTheUsersAlone) {
  TempDir dir;
  Lines::install();
  ::umask(022);  // the usual umask: it would give 0755 and 0644
  // Neither "share" nor "Tarnwell" exists yet, so the store has to create both, and each must come
  // out as 0700.
  const auto data = dir.path() / "share" / "Tarnwell";
  write_json(data, "usage.json", demo::Note{"n"});
  // The token has to be sealed, which needs the sealing.key whose mode is checked below.
  save_config_to(data / "config.toml", Config{.token = kSecretToken}, *user_sealer(data));
  EXPECT_EQ(mode_of(dir.path() / "share"), k700);
  EXPECT_EQ(mode_of(data), k700);
  for (const char* file : {"usage.json", "config.toml", "sealing.key"}) EXPECT_EQ(mode_of(data / file), k600) << file;
}

TEST(PrivateFiles, AnExistingWiderDataFolderIsNarrowedAndItsParentLeftAlone) {
  TempDir dir;
  Lines::install();
  const auto data = dir.path() / "Tarnwell";
  fs::create_directories(data);
  // The parent starts at 0750 and the data folder at 0777. After the write the data folder must be
  // 0700 and the parent still 0750: a parent that already exists is not the store's to change.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(data, fs::perms::all);
  write_json(data, "usage.json", demo::Note{"n"});
  EXPECT_EQ(mode_of(data), k700);
  EXPECT_EQ(mode_of(dir.path()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(read_json<demo::Note>(data, "usage.json"), demo::Note{"n"});
}

TEST(PrivateFiles, ADataFolderOfAnotherUserIsRefusedWithAClearError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempDir dir;
  Lines& lines = Lines::install();
  const auto data = dir.path() / "Tarnwell";
  fs::create_directories(data);
  // Root could still write into this folder, so the refusal has to come from comparing owners and
  // not from a failed write.
  ASSERT_EQ(::chown(data.c_str(), kOtherUser, kOtherUser), 0);
  write_json(data, "profile.json", demo::Note{"n"});
  save_config_to(data / "config.toml", Config{.token = kSecretToken}, *user_sealer(data));
  const auto logged = lines.take();
  // One line for the cache write, then two for the config save: the token that could not be sealed
  // and the save itself.
  ASSERT_EQ(logged.size(), 3u);
  const std::string refusal = data.string() + " belongs to another user (uid 65534)";
  EXPECT_EQ(logged[0], "WARN tarnwell::store: cache write profile.json failed: " + refusal);
  // The token cannot be sealed (its key would live in that folder), so it is left out.
  EXPECT_EQ(logged[1], "WARN tarnwell::store: cannot seal the session token; it is not saved");
  EXPECT_EQ(logged[2], "ERROR tarnwell::store: saving config failed: " + refusal);
  // Nothing may be left behind in the refused folder, neither a key nor a temporary file.
  EXPECT_TRUE(fs::is_empty(data));
}

TEST(PrivateFiles, ALinkInPlaceOfTheDataFolderIsNeverFollowed) {
  TempDir dir;
  Lines& lines = Lines::install();
  fs::create_directories(dir.path() / "elsewhere");
  // The link's target belongs to the same user, so the link itself is the one ground for refusal.
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "Tarnwell");
  write_json(dir.path() / "Tarnwell", "profile.json", demo::Note{"n"});
  const auto logged = lines.take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("is a link, not a folder"), std::string::npos) << logged[0];
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

TEST(PrivateFiles, WithoutHomeOrXdgTheDataFolderIsTheUsersOwnHome) {
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  const auto data = data_dir();
  EXPECT_EQ(data.filename(), "Tarnwell");
  EXPECT_TRUE(data.is_absolute());
  struct stat st {};
  // The home folder the user database names: the user's own, never a shared temporary folder.
  ASSERT_EQ(::stat(data.parent_path().parent_path().parent_path().c_str(), &st), 0) << data;
  EXPECT_EQ(st.st_uid, ::geteuid()) << data;
  EXPECT_EQ(data.string().find(fs::temp_directory_path().string()), std::string::npos);
}

TEST(PrivateFiles, TheTemporaryFallbackOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempDir tmp;
  Lines& lines = Lines::install();
  // Set before product_dir_in runs, because the fallback path is built from the temporary folder
  // in force at that moment.
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const auto fallback = product_dir_in(std::nullopt);
  // An assertion that ends the test, since the next steps create this path and give it to another
  // user, which must not happen anywhere but inside the test's own folder.
  ASSERT_EQ(fallback, tmp.path() / "Tarnwell");
  fs::create_directories(fallback);  // made first by someone else
  ASSERT_EQ(::chown(fallback.c_str(), kOtherUser, kOtherUser), 0);
  write_json(fallback, "usage.json", demo::Note{"n"});
  const auto logged = lines.take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("belongs to another user (uid 65534)"), std::string::npos) << logged[0];
  EXPECT_TRUE(fs::is_empty(fallback));
}

TEST(BoundedReads, OnlyRegularFilesUnderTheirCapAreRead) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo";
  // No process has this FIFO open for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never reports an end, so a reader that skipped the file type check would not stop by
  // itself. The expected error names the link's path, not the device.
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  fs::create_directories(dir.path() / "folder");
  const auto at_cap = dir.path() / "at-cap";
  const auto past_cap = dir.path() / "past-cap";
  // The cap is inclusive: 16777216 bytes are read and 16777217 are refused. resize_file sets the
  // length without the test having to build the content in memory.
  for (const auto& [file, size] : {std::pair{at_cap, kJsonFileLimit}, std::pair{past_cap, kJsonFileLimit + 1}}) {
    write(file, "");
    fs::resize_file(file, size);
  }
  const auto started = std::chrono::steady_clock::now();
  struct Case {
    fs::path file;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {fifo, fifo.string() + " is not a regular file"},
      {dir.path() / "zero", (dir.path() / "zero").string() + " is not a regular file"},
      {dir.path() / "folder", (dir.path() / "folder").string() + " is not a regular file"},
      {past_cap, past_cap.string() + " is larger than 16777216 bytes"},
      {at_cap, ""},
  };
  for (const auto& c : cases) {
    auto text = read_whole_file(c.file, kJsonFileLimit);
    if (c.error.empty()) {
      ASSERT_TRUE(text) << text.error().report();
      EXPECT_EQ(text->size(), kJsonFileLimit);
    } else {
      ASSERT_FALSE(text) << c.file;
      EXPECT_EQ(text.error().report(), c.error);
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // a FIFO never blocks
}

#endif

TEST(BoundedReads, EachKindHasItsCap) {
  EXPECT_EQ(kSettingsFileLimit, 16u * 1024 * 1024);
  EXPECT_EQ(kJsonFileLimit, 16u * 1024 * 1024);
  EXPECT_EQ(kAdblockTextLimit, 64u * 1024 * 1024);
  TempDir dir;
  const auto list = dir.path() / "adblock-domains.txt";
  write(list, "");
  // One byte past the JSON cap is still well within the adblock cap, so this read succeeds only if
  // the limit passed in is the one applied.
  fs::resize_file(list, kJsonFileLimit + 1);
  EXPECT_TRUE(read_whole_file(list, kAdblockTextLimit));
  fs::resize_file(list, kAdblockTextLimit + 1);
  auto past = read_whole_file(list, kAdblockTextLimit);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().report(), list.string() + " is larger than 67108864 bytes");
}

#if !defined(_WIN32)  // FIFOs and /dev/zero
TEST(BoundedReads, BadSettingsAndCachesReadAsAbsentWithoutWaitingAndAreKeptAsBad) {
  TempDir dir;
  Lines& lines = Lines::install();
  auto sealer = platform::make_fake_sealer();
  const auto config = dir.path() / "config.toml";
  const auto is_fifo = [](const fs::path& p) { return fs::symlink_status(p).type() == fs::file_type::fifo; };
  // FIFOs stand at both names, so a reader that opened them in the ordinary way would hang the
  // test here.
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "usage.json").c_str(), 0600), 0);
  EXPECT_EQ(load_config_from(config, *sealer), Config{});
  EXPECT_EQ(read_json<demo::Note>(dir.path(), "usage.json"), std::nullopt);
  EXPECT_TRUE(is_fifo(dir.path() / "config.toml.bad"));
  EXPECT_TRUE(is_fifo(dir.path() / "usage.json.bad"));
  // The name is free again because the load before moved the FIFO to config.toml.bad. This link
  // must in turn replace that FIFO there.
  fs::create_symlink("/dev/zero", config);
  EXPECT_EQ(load_config_from(config, *sealer), Config{});
  EXPECT_TRUE(fs::is_symlink(dir.path() / "config.toml.bad"));
  // This is valid TOML, one setting and a long comment, so size alone can make it fail: the text
  // around the filler adds 18 bytes, giving 16777234 against a cap of 16777216.
  write(config, "adblock = true\n# " + std::string(kSettingsFileLimit, 'x') + "\n");
  EXPECT_EQ(load_config_from(config, *sealer), Config{});
  EXPECT_GT(fs::file_size(dir.path() / "config.toml.bad"), kSettingsFileLimit);
  // Each one was logged with its reason and where it went.
  const auto logged = lines.take();
  ASSERT_EQ(logged.size(), 7u);
  EXPECT_NE(logged[0].find("config.toml unreadable, using defaults: "), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("is not a regular file"), std::string::npos) << logged[0];
  EXPECT_EQ(logged[2].rfind("WARN tarnwell::store: usage.json unreadable, kept as usage.json.bad: ", 0), 0u) << logged[2];
  EXPECT_NE(logged[5].find("is larger than"), std::string::npos) << logged[5];
  EXPECT_FALSE(fs::exists(fs::symlink_status(config)));
}
#endif

// A bad window costs only the window: parsing still succeeds, and the adblock line placed after it
// must still be read.
TEST(ConfigWindow, ASizeThatIsNotFiniteAndPositiveReadsAsAbsent) {
  struct Case {
    const char* text;
    std::optional<std::pair<float, float>> window;
  };
  const Case cases[] = {
      {"window = [800, 600]\n", std::pair(800.0f, 600.0f)},
      {"window = [800.5, 600.25]\n", std::pair(800.5f, 600.25f)},
      {"window = [inf, 600.0]\n", std::nullopt},
      {"window = [800.0, -inf]\n", std::nullopt},
      {"window = [nan, 600.0]\n", std::nullopt},
      {"window = [800.0, 0.0]\n", std::nullopt},
      {"window = [-800.0, 600.0]\n", std::nullopt},
      {"window = [1e39, 600.0]\n", std::nullopt},  // past the float range
      {"window = [800, -0.0]\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = config_from_toml(std::string(c.text) + "adblock = true\n");
    ASSERT_TRUE(config) << c.text;
    // The accepted sizes, such as 800.5 and 600.25, are exact in binary floating point, so
    // comparing with == is sound. For the other rows an empty optional is expected, even where
    // just one of the two numbers is bad.
    EXPECT_EQ(config->window, c.window) << c.text;
    EXPECT_TRUE(config->adblock) << c.text;  // the rest of the file still counts
  }
}

}  // namespace
