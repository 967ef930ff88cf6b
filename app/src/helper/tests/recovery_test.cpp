// The start-up replay and --cleanup over a state folder of the test's own and an
// in-memory route table.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helper/recovery.h"
#include "platform/fake_route_table.h"
#include "tw/testing/log_lines.h"
#include "tw_net/journal/doc.h"

namespace helper_test {
namespace {

namespace fs = std::filesystem;
using tarnwell::helper::RecoveryOptions;

// Calls the recovery functions inside the test process, on a temporary state folder and a fake
// route table. A test writes a journal, sets up rows or holds the lock where it needs to, and then
// calls cleanup() or restore_at_start() with the same options(). The result shows in the printed
// text or the captured log, in the rows of the shared table, and in whether the journal file is
// still there.
class Recovery : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tw-recovery-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "state");
  }
  void TearDown() override { fs::remove_all(root_); }

  RecoveryOptions options() { return {root_ / "state", root_, routes_}; }
  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before a replay reads it.
  void write_journal(const std::string& text) { std::ofstream(root_ / "state" / "netstate.json") << text; }
  bool journal_exists() const { return fs::exists(root_ / "state" / "netstate.json"); }

  // What --cleanup printed, and its outcome.
  std::pair<tw::Status, std::string> cleanup() {
    std::FILE* out = std::tmpfile();
    auto status = tarnwell::helper::cleanup(options(), out);
    // The stream was just written to; C requires a reposition before reading from it.
    std::rewind(out);
    std::string text;
    // `c` is an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return {status, text};
  }

  // A journal of a session: its split route, and a route of the user's it deleted.
  std::string session_journal() {
    tw_net::journal::Doc doc;
    doc.pid = 4242;
    doc.entries.push_back(tw_net::journal::Undo::RouteRestore{"198.51.100.0", 24, "192.0.2.254", 3, std::nullopt});
    doc.entries.push_back(tw_net::journal::Undo::Route{"0.0.0.0", 1, std::nullopt, 9, false});
    return tw_net::journal::write_doc(doc);
  }

  tw::testing::LogLines& log_ = tw::testing::LogLines::install();
  fs::path root_;
  std::shared_ptr<platform::FakeRouteTable> routes_ = std::make_shared<platform::FakeRouteTable>();
};

TEST_F(Recovery, StartUpReplayReportsOnlyAJournalItFound) {
  tarnwell::helper::restore_at_start(options());
  // With no journal in the folder, the replay must not log anything.
  EXPECT_TRUE(log_.take(false).empty());

  // A journal with no entries, and one that cannot be read, count as found.
  for (const std::string& text : {std::string("{\"version\": 1, \"pid\": 7, \"entries\": []}"), std::string("{")}) {
    write_journal(text);
    tarnwell::helper::restore_at_start(options());
    EXPECT_TRUE(log_.has("WARN restored 0 network change(s) left by a previous run")) << text;
    EXPECT_FALSE(journal_exists());
    // Takes the first journal's warning away, so that the check for the second cannot match it.
    log_.take();
  }
}

TEST_F(Recovery, ReplayUndoesTheSessionsChanges) {
  const auto split = asio::ip::make_address("0.0.0.0");
  const auto user = asio::ip::make_address("198.51.100.0");
  // The table as the dead session left it: its split route is there on interface 9, the user's
  // route is missing.
  routes_->set_rows({{split, 1, std::nullopt, 9, std::nullopt}});
  write_journal(session_journal());
  auto [status, out] = cleanup();
  ASSERT_TRUE(status) << status.error().report();
  EXPECT_EQ(out, "restored 2 network change(s)\n");
  // Compares whole rows, so the split route must be gone and the user's route back with its
  // gateway and interface 3.
  EXPECT_EQ(routes_->rows(),
            (std::vector<platform::RouteRow>{{user, 24, asio::ip::make_address("192.0.2.254"), 3, std::nullopt}}));
  EXPECT_FALSE(journal_exists());

  auto again = cleanup();
  ASSERT_TRUE(again.first);
  EXPECT_EQ(again.second, "nothing to restore\n");
}

TEST_F(Recovery, AHeldLockIsCleanupsErrorAndOnlyAWarningAtStartUp) {
  write_journal(session_journal());
  // An flock belongs to the open file description, so this lock also blocks a separate open of the
  // file within the same process.
  const int lock = ::open((root_ / "state" / "netstate.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  auto [status, out] = cleanup();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().report(), "another Tarnwell helper holds the network state");
  EXPECT_EQ(out, "");

  // Returns normally despite the held lock; the warning in the log is the only report.
  tarnwell::helper::restore_at_start(options());
  EXPECT_TRUE(log_.has("WARN network recovery: another Tarnwell helper holds the network state"));
  EXPECT_TRUE(journal_exists());  // a live journal is never undone
  ::close(lock);
}

}  // namespace
}  // namespace helper_test
