/*
 * Tests the JSON caches from the outside: records go in through write_json, come back through
 * read_json, and the files between are inspected for sealed text, modes and leftovers. Two small
 * records stand in for the caches, one with an optional secret and one with a required secret,
 * because a failed seal ends differently for each. Tests that expect log lines install the capture
 * first and drain it with take(), so a count covers just the steps since the last drain. The last
 * test runs two writers and a reader at once on the same file.
 */
#include <functional>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "platform/fake_sealer.h"
#include "store/json_files.h"
#include "store_test_support.h"

namespace demo {

struct Profile {
  std::int64_t id = 0;
  std::optional<std::string> email;
  std::optional<std::string> vless_uuid;
  bool operator==(const Profile&) const = default;
};
// Lives in the same namespace as Profile, so argument-dependent lookup can find it through the
// record type inside the tag. The id is required, and a file without it reads as absent.
inline auto json_record(tw::json::tag<Profile>) {
  using tw::json::field;
  return tw::json::record<Profile>("Profile", field("id", &Profile::id).required(), field("email", &Profile::email),
                                   field("vless_uuid", &Profile::vless_uuid));
}

// Here the secret is a plain string and a required field, so it cannot be written as null when
// sealing fails. The padding lets a test make the file large and tell one writer's content from
// another's.
struct Servers {
  std::string vless_uuid;
  std::string padding;
  bool operator==(const Servers&) const = default;
};
inline auto json_record(tw::json::tag<Servers>) {
  using tw::json::field;
  return tw::json::record<Servers>("Servers", field("vless_uuid", &Servers::vless_uuid).required(),
                                   field("padding", &Servers::padding));
}

// Names the members that must be sealed on disk. The email is not listed, so it stays readable in
// the file.
inline constexpr auto secret_fields(tw::json::tag<Profile>) { return std::tuple{&Profile::vless_uuid}; }
inline constexpr auto secret_fields(tw::json::tag<Servers>) { return std::tuple{&Servers::vless_uuid}; }

}  // namespace demo

namespace {

using namespace tarnwell::store;
using namespace store_test;
using demo::Profile;

const char* kUuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

TEST(JsonFiles, WriteCreatesFoldersSealsAndReadsBack) {
  TempDir dir;
  const auto folder = dir.path() / "a" / "b";
  Profile p{7, "u@example.com", kUuid};
  write_json(folder, "profile.json", p);
  const std::string text = read(folder / "profile.json");
  EXPECT_EQ(text.find(kUuid), std::string::npos);
  // rfind with position 0 can match at the very start alone, so this is a "starts with" check. The
  // prefix ends at the uuid's opening quote because sealed text follows it.
  EXPECT_EQ(text.rfind("{\"id\":7,\"email\":\"u@example.com\",\"vless_uuid\":\"", 0), 0u) << text;
  EXPECT_EQ(read_json<Profile>(folder, "profile.json"), p);
#if !defined(_WIN32)
  // Masking with perms::all keeps the nine read, write and execute bits and drops special ones
  // such as setgid, which a folder may inherit.
  EXPECT_EQ(fs::status(folder / "sealing.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder / "profile.json").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir.path() / "a").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
  for (const auto& entry : fs::directory_iterator(folder)) EXPECT_NE(entry.path().extension(), ".tmp");
}

TEST(JsonFiles, AbsentValuesAreWrittenAsNullAndPlainCredentialsStillRead) {
  TempDir dir;
  write_json(dir.path(), "profile.json", Profile{1, std::nullopt, std::nullopt});
  EXPECT_EQ(read(dir.path() / "profile.json"), "{\"id\":1,\"email\":null,\"vless_uuid\":null}");
  // A uuid stored unsealed is taken as it is, the missing email becomes nullopt, and the unknown
  // "extra" key is ignored.
  write(dir.path() / "profile.json", std::string("{\"id\":2,\"vless_uuid\":\"") + kUuid + "\",\"extra\":[1]}");
  EXPECT_EQ(read_json<Profile>(dir.path(), "profile.json"), (Profile{2, std::nullopt, kUuid}));
}

TEST(JsonFiles, GarbledOrDuplicateFilesReadAsAbsentAndAreKeptAsBad) {
  TempDir dir;
  Lines& lines = Lines::install();
  // In order: a cut-off object, a repeated key, text that is no JSON, a missing required id, and
  // an id of the wrong type.
  for (const char* text : {"{\"id\":1", "{\"id\":1,\"id\":2}", "not json", "{\"email\":\"x\"}", "{\"id\":\"1\"}"}) {
    write(dir.path() / "profile.json", text);
    EXPECT_EQ(read_json<Profile>(dir.path(), "profile.json"), std::nullopt) << text;
    // Set aside before the next save could replace it; an older .bad is replaced.
    EXPECT_FALSE(fs::exists(dir.path() / "profile.json")) << text;
    EXPECT_EQ(read(dir.path() / "profile.json.bad"), text);
    const auto logged = lines.take();
    ASSERT_EQ(logged.size(), 1u) << text;
    EXPECT_EQ(logged[0].rfind("WARN tarnwell::store: profile.json unreadable, kept as profile.json.bad: ", 0), 0u)
        << logged[0];
  }
  // A file that was never there is the normal first run, so it gives no warning and no .bad file.
  EXPECT_EQ(read_json<Profile>(dir.path(), "missing.json"), std::nullopt);
  EXPECT_TRUE(lines.take().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "missing.json.bad"));
}

#if !defined(_WIN32)
// A file that is there but cannot be read is renamed, never read or copied: a FIFO is not
// opened for a writer, a sealed file keeps its private mode, the reason is logged.
TEST(JsonFiles, AFileThatCannotBeReadIsRenamedToBadWithItsModeAndAWarn) {
  for (const auto& c : unreadable_files(kJsonFileLimit)) {
    TempDir dir;
    Lines& lines = Lines::install();
    const auto path = dir.path() / "profile.json";
    write(dir.path() / "profile.json.bad", "an older bad file");
    c.plant(path);
    // Taken before the read, because afterwards the name is gone. An equal mode on the .bad file
    // shows that the file was moved and not rewritten.
    const auto mode = mode_of(path);
    EXPECT_EQ(read_json<Profile>(dir.path(), "profile.json"), std::nullopt) << c.what;
    // symlink_status looks at the name itself, so even a link whose target is missing would count
    // as still present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.what;
    EXPECT_EQ(mode_of(dir.path() / "profile.json.bad"), mode) << c.what;
    const auto logged = lines.take();
    ASSERT_EQ(logged.size(), 1u) << c.what;
    EXPECT_EQ(logged[0].rfind("WARN tarnwell::store: profile.json unreadable, kept as profile.json.bad: ", 0), 0u)
        << logged[0];
    EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
    // The next save writes a new file beside it.
    write_json(dir.path(), "profile.json", Profile{3, std::nullopt, std::nullopt});
    EXPECT_EQ(read_json<Profile>(dir.path(), "profile.json"), (Profile{3, std::nullopt, std::nullopt})) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / "profile.json.bad"))) << c.what;
  }
}
#endif

TEST(JsonFiles, ATargetThatIsAFolderGivesOneWarnAndKeepsTheOldContent) {
  TempDir dir;
  Lines& lines = Lines::install();
  // The folder has something in it, so the write can neither replace it with a file nor remove it
  // as empty.
  fs::create_directories(dir.path() / "profile.json" / "x");
  write_json(dir.path(), "profile.json", Profile{1, std::nullopt, std::nullopt});
  const auto logged = lines.take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("WARN tarnwell::store: cache write profile.json failed: ", 0), 0u) << logged[0];
  EXPECT_TRUE(fs::exists(dir.path() / "profile.json" / "x"));
  for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_NE(entry.path().extension(), ".tmp");
}

// The fourth argument puts a sealer that fails in place of the default one. The optional uuid then
// becomes null and the rest of the record is still saved.
TEST(JsonFiles, ACredentialThatCannotBeSealedIsNeverWrittenInTheClear) {
  TempDir dir;
  Lines& lines = Lines::install();
  auto failing = platform::make_failing_sealer();
  write_json(dir.path(), "profile.json", Profile{3, "e", kUuid}, failing.get());
  EXPECT_EQ(read(dir.path() / "profile.json"), "{\"id\":3,\"email\":\"e\",\"vless_uuid\":null}");
  // A required credential cannot be left out: the file is not written at all.
  write_json(dir.path(), "connect-DE.json", demo::Servers{kUuid, "p"}, failing.get());
  EXPECT_FALSE(fs::exists(dir.path() / "connect-DE.json"));
  for (const auto& line : lines.take()) EXPECT_EQ(line.find(kUuid), std::string::npos) << line;
}

TEST(JsonFiles, TemporarySiblingNames) {
  EXPECT_EQ(temp_sibling("/d/connect-DE.json"), "/d/connect-DE.tmp");
  // The second argument replaces the whole extension, so "toml.tmp" keeps the original
  // "config.toml" visible in the temporary name.
  EXPECT_EQ(temp_sibling("/d/config.toml", "toml.tmp"), "/d/config.toml.tmp");
}

TEST(JsonFiles, ConcurrentWritersNeverLeaveAPartialFile) {
  TempDir dir;
  auto sealer = platform::make_fake_sealer();
  // The paddings differ in both letter and length, so a cut or mixed file could equal neither of
  // them.
  const std::string big_a(20000, 'a');
  const std::string big_b(30000, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto value = read_json<demo::Servers>(dir.path(), "connect-DE.json", sealer.get());
      // An absent value is not counted, since the reader may run before the first write has
      // finished.
      if (value && value->padding != big_a && value->padding != big_b) ++bad_reads;
    }
  });
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) write_json(dir.path(), "connect-DE.json", demo::Servers{kUuid, big_a}, sealer.get());
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) write_json(dir.path(), "connect-DE.json", demo::Servers{kUuid, big_b}, sealer.get());
  });
  // Both writers are joined before the reader is stopped, so reading goes on for as long as
  // anything is being written. The final read then has no rival and must find a record.
  a.join();
  b.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  auto last = read_json<demo::Servers>(dir.path(), "connect-DE.json", sealer.get());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->vless_uuid, kUuid);
  for (const auto& entry : fs::directory_iterator(dir.path())) EXPECT_NE(entry.path().extension(), ".tmp");
}

}  // namespace
