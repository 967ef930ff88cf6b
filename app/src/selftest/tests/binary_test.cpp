// The self-test role of the test build as a real process: what ends a run before it
// reaches the privileged side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using selftest_testing::Process;

namespace {

// Gives each test a fresh temporary folder for its parameter files and for the data folder of the
// process it starts.
class SelftestBinary : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a modifiable string.
    std::string pattern = (fs::temp_directory_path() / "tw-selftest-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + (dir_ / "data").string(), "TARNWELL_NO_SERVICE=1"}; }
  fs::path dir_;
};

TEST_F(SelftestBinary, ABadParamsFileEndsTheRunBeforePrepared) {
  struct Case {
    const char* name;
    std::string text;  // empty: no file at all
    const char* error;
  };
  // An empty text makes the loop pass a path that was never created, which is why the third case
  // expects an error from opening.
  const Case cases[] = {
      {"not JSON", "{server", "Error: "},
      {"a required member missing", R"({"server":"198.51.100.1"})", "Error: "},
      {"no file", "", "Error: open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path params = c.text.empty() ? dir_ / "missing.json" : file("p.json", c.text);
    Process p({TARNWELL_BINARY, "--selftest-connect", params.string()}, env());
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait(20s), 1);
    // wait() has also read what was left in the pipes, so an empty buffer shows that not even
    // PREPARED was written.
    EXPECT_EQ(p.rest_of_output(), "");
    EXPECT_TRUE(p.err().starts_with(c.error)) << p.err();
  }
  Process alone({TARNWELL_BINARY, "--selftest-connect"}, env());
  EXPECT_EQ(alone.wait(20s), 1);
  // Without a path the whole text is fixed, so it is compared exactly and not just by its start.
  EXPECT_EQ(alone.err(), "Error: --selftest-connect <start-params.json>\n");
}

}  // namespace
