// The owner record of the service folder: trusted only as a short regular file of the
// privileged user holding a uid; anything else admits the administrator alone.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "helper/owner_uid.h"

namespace helper_test {
namespace {

namespace fs = std::filesystem;
using tarnwell::helper::service::service_owner_uid;

// Works on a real folder named after the process id, so test processes running side by side do not
// share a record.
class OwnerUid : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tw-owner-uid-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The temporary stream closes at the end of the statement, so the text has reached the file
  // before the next read; an earlier record is truncated.
  void write(const std::string& text) { std::ofstream(folder_ / "owner-uid") << text; }

  fs::path folder_;
};

TEST_F(OwnerUid, TheRecordsTextDecidesTheOwner) {
  EXPECT_EQ(service_owner_uid(folder_), 0u);  // no record
  struct Case {
    std::string text;
    std::uint32_t uid;
  };
  // One trailing newline is accepted, other padding is not. 4294967295 is the largest 32-bit
  // value, which chown takes as "leave unchanged", so it cannot name an owner; 4294967296 no
  // longer fits.
  const Case cases[] = {
      {"1000", 1000},    {"1000\n", 1000}, {" 1001 \r\n", 0}, {"0", 0},      {"", 0},
      {"10x", 0},        {"-5", 0},        {"+7", 0},           {"4294967295", 0}, {"4294967296", 0},
      {std::string(40, '1'), 0},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(service_owner_uid(folder_), c.uid) << '"' << c.text << '"';
  }
}

TEST_F(OwnerUid, ARecordThatIsNoPlainFileOfThisUserIsIgnored) {
  // The link leads to a valid record, so a zero here comes from refusing the link itself.
  std::ofstream(folder_ / "elsewhere") << "1000";
  fs::create_symlink(folder_ / "elsewhere", folder_ / "owner-uid");
  EXPECT_EQ(service_owner_uid(folder_), 0u);
  fs::remove(folder_ / "owner-uid");

  fs::create_directory(folder_ / "owner-uid");
  EXPECT_EQ(service_owner_uid(folder_), 0u);
  fs::remove(folder_ / "owner-uid");

  write("1000");
  // Only the owner differs from a good record; the group argument -1 leaves the group alone.
  // Giving a file away needs privilege.
  ASSERT_EQ(::chown((folder_ / "owner-uid").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(service_owner_uid(folder_), 0u);
}

}  // namespace
}  // namespace helper_test
