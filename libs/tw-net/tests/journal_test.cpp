#if !defined(_WIN32)
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/fake_route_table.h"
#include "tw/log.h"
#include "tw/testing/log_lines.h"
#include "tw/testing/temp_dir.h"
#include "tw_net/journal/journal.h"

namespace fs = std::filesystem;
using namespace tw_net::journal;
using asio::ip::make_address;

namespace {

platform::RouteRow row(const char* dest, int prefix, std::uint32_t index) {
  platform::RouteRow r;
  r.destination = make_address(dest);
  r.prefix = static_cast<std::uint8_t>(prefix);
  r.if_index = index;
  return r;
}

Undo route(const char* dest, int prefix, std::uint32_t index) {
  return Undo::Route{dest, static_cast<std::uint8_t>(prefix), std::nullopt, index, false};
}

class JournalTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tw::testing::make_temp_dir("tw-journal");
    state_ = root_ / "tarnwell" / "state";
    log_ = &tw::testing::LogLines::install();
  }
  void TearDown() override {
#if !defined(_WIN32)
    ::chmod(state_.c_str(), 0755);
#endif
    fs::remove_all(root_);
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
#if !defined(_WIN32)
  // Saves while the state folder is read-only and returns the failure's text ("" when the
  // save went through). Root writes into a folder whatever its mode, so as root the save
  // runs in a child whose private mount namespace has the folder on a read-only bind mount.
  std::string save_in_read_only_folder(Journal& journal) {
    if (::geteuid() != 0) {
      ::chmod(state_.c_str(), 0555);
      auto saved = journal.save();
      ::chmod(state_.c_str(), 0755);
      return saved ? std::string() : saved.error().display();
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      std::string text = "mount";
      if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount(state_.c_str(), state_.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          ::mount(nullptr, state_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
        auto saved = journal.save();
        text = saved ? std::string() : saved.error().display();
        if (!saved && saved.error().os_code() != EROFS) text += " (not EROFS)";
      }
      (void)::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return text;
  }
#endif

  fs::path root_, state_;
  tw::testing::LogLines* log_ = nullptr;
  platform::FakeRouteTable routes_;
};

TEST_F(JournalTest, CreateRecordForgetAndRollback) {
  auto journal = Journal::create(state_, routes_, root_);
  ASSERT_TRUE(journal) << journal.error().report();
  const fs::path file = state_ / "netstate.json";
  EXPECT_EQ(read(file), "{\n  \"version\": 1,\n  \"pid\": " + std::to_string(::getpid()) + ",\n  \"entries\": []\n}");

  routes_.set_rows({row("0.0.0.0", 1, 23), row("128.0.0.0", 1, 23)});
  ASSERT_TRUE(journal->record(route("0.0.0.0", 1, 23)));
  ASSERT_TRUE(journal->record(route("128.0.0.0", 1, 23)));
  ASSERT_TRUE(journal->record(route("::", 1, 23)));
  ASSERT_TRUE(journal->forget_last());
  EXPECT_EQ(journal->doc().entries.size(), 2u);
  auto on_disk = read_doc(read(file));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, journal->doc());
  EXPECT_FALSE(fs::exists(state_ / "netstate.json.tmp"));

  EXPECT_EQ(std::move(*journal).rollback(), 0u);
  EXPECT_TRUE(routes_.rows().empty());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(JournalTest, EmptyJournalRollsBackToNothing) {
  auto journal = Journal::create(state_, routes_, root_);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->forget_last());  // saves even when empty
  EXPECT_EQ(std::move(*journal).rollback(), 0u);
  EXPECT_FALSE(fs::exists(state_ / "netstate.json"));
}

TEST_F(JournalTest, RollbackAfterTheFileWasDeletedStillReplays) {
  auto journal = Journal::create(state_, routes_, root_);
  ASSERT_TRUE(journal);
  routes_.set_rows({row("0.0.0.0", 1, 23)});
  ASSERT_TRUE(journal->record(route("0.0.0.0", 1, 23)));
  ASSERT_TRUE(journal->record(Undo::File{"/etc/hosts", "x"}));
  fs::remove(state_ / "netstate.json");
  EXPECT_EQ(std::move(*journal).rollback(), 1u);  // the file entry is refused
  EXPECT_TRUE(routes_.rows().empty());
}

TEST_F(JournalTest, RollbackUndoesNewestFirstAndTriesEveryEntry) {
  auto journal = Journal::create(state_, routes_, root_);
  ASSERT_TRUE(journal);
  routes_.set_rows({row("10.0.0.0", 8, 1), row("10.1.0.0", 16, 1), row("10.2.0.0", 16, 1)});
  std::vector<std::string> order;
  routes_.set_faults({.on_remove = [&](const platform::RouteRow& r) {
    order.push_back(r.destination.to_string());
    if (r.destination == make_address("10.2.0.0")) return tw::Status(tw::fail("access denied"));
    return tw::Status();
  }});
  ASSERT_TRUE(journal->record(route("10.0.0.0", 8, 1)));   // A
  ASSERT_TRUE(journal->record(route("10.1.0.0", 16, 1)));  // B
  ASSERT_TRUE(journal->record(route("10.2.0.0", 16, 1)));  // C fails
  EXPECT_EQ(std::move(*journal).rollback(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"10.2.0.0", "10.1.0.0", "10.0.0.0"}));
  EXPECT_EQ(log_->lines().back(),
            "DEBUG undo Route { dest: \"10.2.0.0\", prefix: 16, gateway: None, if_index: Some(1), scoped: false }: "
            "delete route 10.2.0.0/16: access denied");
}

TEST_F(JournalTest, CreateRefusesAStaleJournalFileOrFolder) {
  write(state_ / "netstate.json", "{}");
  auto refused = Journal::create(state_, routes_, root_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), "stale network journal " + (state_ / "netstate.json").string() + " — recover first");
  fs::remove(state_ / "netstate.json");
  fs::create_directories(state_ / "netstate.json");
  EXPECT_FALSE(Journal::create(state_, routes_, root_));
  auto recovered = Journal::recover(state_, routes_);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().display(), "read " + (state_ / "netstate.json").string());
  EXPECT_TRUE(fs::is_directory(state_ / "netstate.json"));
}

TEST_F(JournalTest, FailedSavesLeaveTheOldFileAndNoTemporary) {
  auto journal = Journal::create(state_, routes_, root_);
  ASSERT_TRUE(journal);
  const std::string before = read(state_ / "netstate.json");

  // A folder where the temporary file goes.
  fs::create_directories(state_ / "netstate.json.tmp");
  auto blocked = journal->record(route("0.0.0.0", 1, 23));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "create " + (state_ / "netstate.json.tmp").string());
  EXPECT_EQ(journal->doc().entries.size(), 1u);  // kept in memory for a later rollback
  EXPECT_EQ(read(state_ / "netstate.json"), before);
  fs::remove(state_ / "netstate.json.tmp");

#if !defined(_WIN32)
  // A read-only folder.
  EXPECT_EQ(save_in_read_only_folder(*journal), "create " + (state_ / "netstate.json.tmp").string());
  EXPECT_EQ(read(state_ / "netstate.json"), before);
  EXPECT_FALSE(fs::exists(state_ / "netstate.json.tmp"));
#endif
  ASSERT_TRUE(journal->save());
  EXPECT_NE(read(state_ / "netstate.json"), before);

  // A rename that fails (a folder now stands at the journal's name) leaves no temporary.
  fs::remove(state_ / "netstate.json");
  fs::create_directories(state_ / "netstate.json" / "x");
  EXPECT_FALSE(journal->save());
  EXPECT_FALSE(fs::exists(state_ / "netstate.json.tmp"));
  EXPECT_TRUE(fs::is_directory(state_ / "netstate.json" / "x"));
}

TEST_F(JournalTest, RecoverWithoutAFileDoesNothing) {
  auto outcome = Journal::recover(state_, routes_);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<NothingToRecover>(*outcome));
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(JournalTest, UnparsableJournalsAreRemovedAndCountZero) {
  const char* texts[] = {"", "not json", R"({"version":1,"entries":[]})",
                         R"({"version":1,"pid":1,"entries":[{"kind":"teleport"}]})"};
  for (const char* text : texts) {
    write(state_ / "netstate.json", text);
    log_->take();
    auto outcome = Journal::recover(state_, routes_);
    ASSERT_TRUE(outcome) << text;
    ASSERT_TRUE(std::holds_alternative<Recovered>(*outcome));
    EXPECT_EQ(std::get<Recovered>(*outcome).count, 0u);
    EXPECT_FALSE(fs::exists(state_ / "netstate.json"));
    ASSERT_EQ(log_->lines().size(), 1u);
    EXPECT_EQ(log_->lines()[0].rfind("WARN unparsable journal " + (state_ / "netstate.json").string() + " (", 0), 0u);
    EXPECT_TRUE(log_->lines()[0].ends_with("); removing"));
  }
}

// What cannot be read as a journal (a FIFO, a folder, a file past the size cap) is a read
// error: the file stays, with its undo steps, for a later start to try again.
TEST_F(JournalTest, AJournalThatCannotBeReadStaysInPlace) {
  const fs::path path = state_ / "netstate.json";
  fs::create_directories(state_);
  const std::string journal = R"({"version":1,"pid":7,"entries":[]})";
  constexpr std::size_t kCap = 4 * 1024 * 1024;
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
#if !defined(_WIN32)
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
#endif
      {"folder", [&] { fs::create_directories(path); }},
      {"past_the_cap", [&] { write(path, journal + std::string(kCap + 1 - journal.size(), ' ')); }},
  };
  for (const auto& c : cases) {
    c.make();
    log_->take();
    auto outcome = Journal::recover(state_, routes_);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().display(), "read " + path.string()) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << c.name;
    for (const auto& line : log_->lines()) EXPECT_EQ(line.find("unparsable"), std::string::npos) << c.name << line;
    fs::remove_all(path);
  }
  // At the cap it is still a journal.
  write(path, journal + std::string(kCap - journal.size(), ' '));
  auto outcome = Journal::recover(state_, routes_);
  ASSERT_TRUE(outcome) << outcome.error().report();
  EXPECT_TRUE(std::holds_alternative<Recovered>(*outcome));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(JournalTest, RecoveryReplaysAnyVersionAndCountsEveryEntry) {
  routes_.set_rows({row("0.0.0.0", 1, 23), row("8000::", 1, 23)});
  std::vector<std::string> removed;
  routes_.set_faults({.on_remove = [&](const platform::RouteRow& r) {
    removed.push_back(r.destination.to_string());
    return tw::Status();
  }});
  Doc doc{7, 1, {route("0.0.0.0", 1, 23), route("128.0.0.0", 1, 23), route("8000::", 1, 23)}};
  write(state_ / "netstate.json", write_doc(doc));
  auto outcome = Journal::recover(state_, routes_);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<Recovered>(*outcome).count, 3u);
  EXPECT_EQ(removed, (std::vector<std::string>{"8000::", "0.0.0.0"}));  // 128.0.0.0/1 was already gone
  EXPECT_FALSE(fs::exists(state_ / "netstate.json"));
  const std::string path = (state_ / "netstate.json").string();
  EXPECT_EQ(log_->lines(), (std::vector<std::string>{"INFO recovering network state from " + path + " (pid 1, 3 step(s))"}));
}

TEST_F(JournalTest, FailedStepsAreCountedAndReported) {
  Doc doc{1, 99, {route("0.0.0.0", 1, 23), Undo::Cmd{{}}, Undo::File{"/etc/resolv.conf", "x"}}};
  routes_.set_rows({row("0.0.0.0", 1, 23)});
  write(state_ / "netstate.json", write_doc(doc));
  auto outcome = Journal::recover(state_, routes_);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<Recovered>(*outcome).count, 3u);
  EXPECT_EQ(log_->lines().back(), "WARN 2 recovery step(s) failed (state probably already gone)");
}

#if !defined(_WIN32)
TEST_F(JournalTest, AJournalOfAnotherOwnerIsRemovedWithoutReplay) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  routes_.set_rows({row("0.0.0.0", 1, 23)});
  write(state_ / "netstate.json", write_doc(Doc{1, 1, {route("0.0.0.0", 1, 23)}}));
  ASSERT_EQ(::chown((state_ / "netstate.json").c_str(), 65534, 65534), 0);
  auto outcome = Journal::recover(state_, routes_);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(std::get<Recovered>(*outcome).count, 0u);
  EXPECT_EQ(routes_.rows().size(), 1u);  // nothing was deleted for it
  EXPECT_FALSE(fs::exists(state_ / "netstate.json"));
  EXPECT_EQ(log_->lines().back().rfind("WARN journal ", 0), 0u);
}
#endif

// Restore entries add a row back as it was; the system's refusal is a failed step.
TEST(UndoRules, RestoreEntriesPutRowsBackAsTheyWere) {
  const auto with = [](const char* dest, std::optional<const char*> gateway, std::optional<std::uint32_t> index,
                       std::optional<std::uint32_t> metric) {
    platform::RouteRow r;
    r.destination = make_address(dest);
    r.prefix = 32;
    if (gateway) r.gateway = make_address(*gateway);
    r.if_index = index;
    r.metric = metric;
    return r;
  };
  struct Case {
    const char* name;
    Undo entry;
    std::vector<platform::RouteRow> table;  // before the step
    std::vector<platform::RouteRow> after;
    const char* error;  // nullptr: done
  };
  const auto users = with("203.0.113.7", "192.168.1.254", 12, 50);
  const Case cases[] = {
      {"gateway, interface and metric", Undo::RouteRestore{"203.0.113.7", 32, std::string("192.168.1.254"), 12, 50}, {},
       {users}, nullptr},
      {"no interface index", Undo::RouteRestore{"203.0.113.7", 32, std::string("10.0.0.1"), std::nullopt, 5}, {},
       {with("203.0.113.7", "10.0.0.1", std::nullopt, 5)}, nullptr},
      {"on-link without metric", Undo::RouteRestore{"203.0.113.7", 32, std::nullopt, 14, std::nullopt}, {},
       {with("203.0.113.7", std::nullopt, 14, std::nullopt)}, nullptr},
      {"already back", Undo::RouteRestore{"203.0.113.7", 32, std::string("192.168.1.254"), 12, 50}, {users}, {users},
       nullptr},
      {"an earlier version's entry", Undo::RouteAdd{"203.0.113.7", 32, std::string("192.168.1.254"), 12}, {},
       {with("203.0.113.7", "192.168.1.254", 12, std::nullopt)}, nullptr},
      {"neither interface nor gateway", Undo::RouteRestore{"203.0.113.7", 32, std::nullopt, std::nullopt, 3}, {}, {},
       "journal route without interface or gateway"},
      {"a bad destination", Undo::RouteRestore{"nowhere", 32, std::nullopt, 12, std::nullopt}, {}, {},
       "journal route destination"},
      {"a bad prefix", Undo::RouteRestore{"203.0.113.7", 33, std::nullopt, 12, std::nullopt}, {}, {}, "bad prefix"},
      {"a bad gateway", Undo::RouteRestore{"203.0.113.7", 32, std::string("gw"), 12, std::nullopt}, {}, {},
       "journal route gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeRouteTable routes(c.table);
    auto status = undo_one(c.entry, routes);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().report();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().report(), c.error);
    }
    EXPECT_EQ(routes.rows(), c.after);
  }
  platform::FakeRouteTable refusing;
  refusing.set_faults({.on_add = [](const platform::RouteRow&) { return tw::Status(tw::fail("access denied")); }});
  auto refused = undo_one(Undo::RouteRestore{"203.0.113.7", 32, std::nullopt, 12, 50}, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().report(), "restore route 203.0.113.7/32: access denied");
}

TEST(UndoRules, RefusalTexts) {
  platform::FakeRouteTable routes;
  struct Case {
    Undo entry;
    const char* error;  // nullptr: counts as done
  };
  const Case cases[] = {
      {Undo::Cmd{{}}, "empty command"},
      {Undo::Cmd{{"route", "delete"}}, "command route not allowed"},
      {Undo::Cmd{{"ip not in table", "x"}}, nullptr},
      {Undo::Cmd{{"Cannot find device eth0"}}, nullptr},
      {Undo::Sysctl{"/proc/sys/kernel/x", "1"}, "refusing sysctl /proc/sys/kernel/x"},
      {Undo::Sysctl{"/proc/sys/net/../kernel/x", "1"}, "refusing sysctl /proc/sys/net/../kernel/x"},
      {Undo::Sysctl{"/proc/sys/net", "1"}, "refusing sysctl /proc/sys/net"},
      {Undo::ScutilRemove{{"State:/Network/Service/"}}, "refusing scutil key \"State:/Network/Service/\""},
      {Undo::ScutilRemove{{"State:/Network/Service/a/../b"}}, "refusing scutil key \"State:/Network/Service/a/../b\""},
      {Undo::ScutilRemove{{"State:/Network/Service/a b"}}, "refusing scutil key \"State:/Network/Service/a b\""},
      {Undo::ScutilRemove{{"State:/Network/Service/x\"\n"}},
       "refusing scutil key \"State:/Network/Service/x\\\"\\n\""},
      {Undo::ScutilRemove{{"State:/Network/Service/A-1/DNS", "State:/Network/Service/b_2.c"}},
       "command scutil not allowed"},
      {Undo::File{"/etc/hosts", "127.0.0.1 evil"}, "refusing to restore /etc/hosts"},
  };
  for (const auto& c : cases) {
    auto status = undo_one(c.entry, routes);
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << debug_form(c.entry);
    } else {
      ASSERT_FALSE(status) << debug_form(c.entry);
      EXPECT_EQ(status.error().report(), c.error);
    }
  }
}

}  // namespace
