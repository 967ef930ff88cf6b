// wintun.dll loaded by its full path after its SHA-256 check, adapters and sessions, and a
// session as the TUN device, against the stand-in DLL of the tests.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "platform/wintun.h"
#include "standin.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace wt = platform::wintun;

// Binary mode keeps line ends as they are; a translated byte would change the digest.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Asking for the module handle takes no reference, so the question itself does not keep the DLL
// loaded.
bool loaded(const fs::path& dll) { return ::GetModuleHandleW(dll.c_str()) != nullptr; }

// Makes a packet that starts like an IPv4 header: 0x45 is version 4 with a header of five 32-bit
// words. The fill begins at byte 1, which is where the tests look to tell packets apart. The size
// must be at least 1.
std::vector<std::uint8_t> packet(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> p(size, fill);
  p[0] = 0x45;
  return p;
}

TEST(WintunLibrary, Sha256OfKnownContents) {
  const struct {
    std::string content;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read of the file.
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  standin::Install folder;
  for (const auto& c : cases) {
    // A name in Cyrillic: the file is opened by its wide path.
    const fs::path file = folder.folder / fs::path(u8"содержимое.bin");
    // The same file is written anew in each round; opening it for output truncates it, so nothing
    // of the previous content is left.
    write_file(file, c.content);
    auto digest = wt::file_sha256(file);
    ASSERT_TRUE(digest) << digest.error().report();
    EXPECT_EQ(*digest, c.digest) << c.content.size() << " bytes";
  }
  EXPECT_FALSE(wt::file_sha256(folder.folder / "missing.bin"));
}

TEST(WintunLibrary, OnlyAFullPathWithTheExpectedDigestIsLoaded) {
  standin::Install install;
  const std::string actual = wt::file_sha256(install.dll).value();
  // Has the length and the digits of a real digest, so it is refused for its value and not for its
  // form.
  const std::string other(64, 'a');
  const struct {
    const char* name;
    fs::path path;
    std::string expected;
    std::string text;
  } refused[] = {
      {"no digest", install.dll, "", "this build has no expected SHA-256 for wintun.dll"},
      {"another digest", install.dll, other,
       "wintun.dll at " + install.dll.string() + " has SHA-256 " + actual + ", not the " + other + " this build expects"},
      {"relative path", fs::path("wintun.dll"), actual, "not a full path"},
      {"missing file", install.folder / "none" / "wintun.dll", actual, ""},
  };
  for (const auto& c : refused) {
    auto library = wt::Library::load(c.path, c.expected);
    ASSERT_FALSE(library) << c.name;
    // The outermost context names the path asked for, while root() below gives the cause. Both are
    // checked, since the cause alone would not say which file was meant.
    EXPECT_EQ(library.error().contexts().back(), "load " + c.path.string()) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(library.error().root(), c.text) << c.name;
    }
    EXPECT_FALSE(loaded(install.dll)) << c.name << ": nothing is loaded before the check passes";
  }

  // The expected digest may be written in capitals: the comparison must not depend on letter case.
  std::string upper = actual;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto library = wt::Library::load(install.dll, upper);
  ASSERT_TRUE(library) << library.error().report();
  EXPECT_TRUE(loaded(install.dll));
  // The result holds the one remaining reference, so resetting it has to unload the DLL.
  library->reset();
  EXPECT_FALSE(loaded(install.dll)) << "freed with the last handle";
}

// The digest is right here, so the check passes and the refusal comes from Windows when it tries
// to load the text file. That is why a system error number is expected.
TEST(WintunLibrary, AFileWithItsDigestThatIsNoLibraryIsRefused) {
  standin::Install install;
  const fs::path fake = install.folder / "text" / "wintun.dll";
  fs::create_directories(fake.parent_path());
  write_file(fake, "not a library");
  auto library = wt::Library::load(fake, wt::file_sha256(fake).value());
  ASSERT_FALSE(library);
  EXPECT_EQ(library.error().display(), "load " + fake.string());
  EXPECT_NE(library.error().os_code(), 0);
}

struct Wintun : ::testing::Test {
  void SetUp() override {
    auto loaded_library = wt::Library::load(install.dll, wt::file_sha256(install.dll).value());
    // A failed assertion leaves SetUp before the thread is started, which is why TearDown asks
    // whether it can be joined.
    ASSERT_TRUE(loaded_library) << loaded_library.error().report();
    library = *loaded_library;
    // The hooks are looked up in the module already in memory, so this has to follow the load.
    hooks.emplace(install.dll);
    io_thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // Without the guard, run() returns once no work is left. A coroutine still waiting would keep
    // it, and the join below, from finishing, so tests end their pending reads first.
    work.reset();
    if (io_thread.joinable()) io_thread.join();
  }

  // Creates the adapter and opens a session on it, with 7 as a made-up interface index. The local
  // adapter handle ends with this call, so the device has to keep the adapter alive itself. On
  // failure the caller gets null and must assert on it.
  std::shared_ptr<platform::TunDevice> device(wt::SessionOptions options = {}) {
    auto adapter = wt::Adapter::create(library, "twtun0", wt::kTarnwellTunnelType, wt::kTarnwellAdapterGuid);
    EXPECT_TRUE(adapter) << adapter.error().report();
    if (!adapter) return nullptr;
    auto opened = wt::open_device(*adapter, "twtun0", 7, options, io.get_executor());
    EXPECT_TRUE(opened) << opened.error().report();
    return opened ? *opened : nullptr;
  }

  // Starts a read on the io thread. The coroutine writes into the caller's buffer by reference, so
  // the buffer must outlive the future's completion and stay untouched until then; the device is
  // held by value.
  std::future<tw::Result<std::size_t>> receive(std::shared_ptr<platform::TunDevice> tun, std::vector<std::uint8_t>& buffer) {
    return asio::co_spawn(
        io,
        [tun, &buffer]() -> asio::awaitable<tw::Result<std::size_t>> {
          auto got = co_await tun->receive(buffer);
          co_return got;
        },
        asio::use_future);
  }

  // Unlike the read, this takes its bytes by value and moves them into the coroutine, so a
  // temporary packet can be passed.
  std::future<tw::Status> send(std::shared_ptr<platform::TunDevice> tun, std::vector<std::uint8_t> bytes) {
    return asio::co_spawn(
        io,
        [tun, bytes = std::move(bytes)]() -> asio::awaitable<tw::Status> {
          auto sent = co_await tun->send(bytes);
          co_return sent;
        },
        asio::use_future);
  }

  // Members are destroyed in reverse order, so the library is released before this folder is
  // removed. Windows does not delete a DLL that is still loaded.
  standin::Install install;
  std::shared_ptr<wt::Library> library;
  std::optional<standin::Hooks> hooks;
  asio::io_context io;
  // Keeps run() from returning while no coroutine is active, as it would right after the start. It
  // is built from io and so must be declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread io_thread;
};

TEST_F(Wintun, AdaptersAreCreatedOpenedByNameAndRemovedWithTheirCreator) {
  auto created = wt::Adapter::create(library, "twtun0", wt::kTarnwellTunnelType, wt::kTarnwellAdapterGuid);
  ASSERT_TRUE(created) << created.error().report();
  EXPECT_EQ(hooks->adapters(), 1u);
  GUID guid{};
  ASSERT_TRUE(hooks->guid(L"twtun0", &guid));
  // The exact identity is spelled out here, so a change to the constant or a swapped byte in its
  // conversion to a GUID fails the test.
  EXPECT_EQ(guid.Data1, 0x54577650u);
  EXPECT_EQ(guid.Data2, 0x4E00);
  EXPECT_EQ(guid.Data3, 0x4A1E);
  EXPECT_EQ(std::vector<std::uint8_t>(guid.Data4, guid.Data4 + 8),
            (std::vector<std::uint8_t>{0x9B, 0x6D, 0x2F, 0x3C, 0x8A, 0x11, 0xD0, 0xE5}));
  EXPECT_NE((*created)->luid(), 0u);

  auto opened = wt::Adapter::open(library, "twtun0");
  ASSERT_TRUE(opened) << opened.error().report();
  // The same LUID shows that opening by name reached the existing adapter and did not make
  // another.
  EXPECT_EQ((*opened)->luid(), (*created)->luid());
  auto missing = wt::Adapter::open(library, "twtun9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "open adapter twtun9");
  EXPECT_EQ(missing.error().os_code(), ERROR_FILE_NOT_FOUND);

  // The order matters: the opened handle goes first, while the creator's still holds the adapter,
  // so the two effects can be told apart.
  opened->reset();
  EXPECT_EQ(hooks->adapters(), 1u) << "an opened handle leaves the adapter";
  created->reset();
  EXPECT_EQ(hooks->adapters(), 0u) << "the creator's handle removes it";
}

TEST_F(Wintun, PacketsGoBothWaysInOrder) {
  auto tun = device();
  ASSERT_TRUE(tun);
  EXPECT_EQ(tun->name(), "twtun0");
  EXPECT_EQ(tun->if_index(), 7u);
  // From a bare 20-byte IPv4 header to 65535 bytes, the largest total length an IPv4 header can
  // state.
  const std::vector<std::vector<std::uint8_t>> incoming{packet(20, 1), packet(1400, 2), packet(65535, 3)};
  for (const auto& p : incoming) ASSERT_TRUE(hooks->send_to_reader(L"twtun0", p));
  std::vector<std::uint8_t> buffer(65535);
  for (const auto& p : incoming) {
    auto got = receive(tun, buffer).get();
    ASSERT_TRUE(got) << got.error().report();
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got)), p);
  }
  auto none = tun->try_receive(buffer);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().os_code(), EAGAIN) << "an empty ring is 'try again'";

  // Everything is sent before anything is taken out, so the ring has to hold the three packets and
  // keep their order.
  for (const auto& p : incoming) {
    auto sent = send(tun, p).get();
    ASSERT_TRUE(sent) << sent.error().report();
  }
  for (const auto& p : incoming) EXPECT_EQ(hooks->sent(L"twtun0"), p);
}

TEST_F(Wintun, AParkedReaderWakesForTheNextPacket) {
  auto tun = device();
  ASSERT_TRUE(tun);
  std::vector<std::uint8_t> buffer(2048);
  auto pending = receive(tun, buffer);
  // A timeout means the read is parked. Had it failed at once on the empty ring, the future would
  // be ready already.
  EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout) << "nothing to read yet";
  ASSERT_TRUE(hooks->send_to_reader(L"twtun0", packet(60, 9)));
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto got = pending.get();
  ASSERT_TRUE(got) << got.error().report();
  EXPECT_EQ(*got, 60u);
  // Byte 0 is 0x45 in every test packet, so the fill is read from byte 1.
  EXPECT_EQ(buffer[1], 9);
}

// The first packet has 100 bytes for a buffer of 50. It has to leave the ring although it cannot
// be delivered; if it stayed, the next read would meet it again and the reader would be stuck.
TEST_F(Wintun, APacketLargerThanTheBufferIsDroppedAndTheNextOneRead) {
  auto tun = device();
  ASSERT_TRUE(tun);
  ASSERT_TRUE(hooks->send_to_reader(L"twtun0", packet(100, 1)));
  ASSERT_TRUE(hooks->send_to_reader(L"twtun0", packet(40, 2)));
  std::vector<std::uint8_t> small(50);
  auto too_big = tun->try_receive(small);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().os_code(), ERROR_INSUFFICIENT_BUFFER);
  auto next = tun->try_receive(small);
  ASSERT_TRUE(next) << next.error().report();
  EXPECT_EQ(*next, 40u);
  EXPECT_EQ(small[1], 2);
}

TEST_F(Wintun, AFullSendRingIsWaitedOutUntilThereIsRoom) {
  // 0x20000 is 131072 bytes. Two packets of 65535 take 131070 of them, so the 1000 bytes of the
  // third cannot fit until one has been taken out.
  auto tun = device({.ring_capacity = 0x20000});
  ASSERT_TRUE(tun);
  ASSERT_TRUE(send(tun, packet(65535, 1)).get());
  ASSERT_TRUE(send(tun, packet(65535, 2)).get());
  auto third = send(tun, packet(1000, 3));
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout) << "the ring has no room for it";
  // Taking the first packet makes the room the third one is waiting for.
  EXPECT_EQ(hooks->sent(L"twtun0"), packet(65535, 1));
  ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(hooks->sent(L"twtun0"), packet(65535, 2));
  EXPECT_EQ(hooks->sent(L"twtun0"), packet(1000, 3));
}

// The ring is filled as in the test before, but nobody takes a packet. With five retries the send
// gives up and reports the overflow instead of waiting for ever.
TEST_F(Wintun, ARingThatStaysFullFailsTheSendAfterItsRetries) {
  auto tun = device({.ring_capacity = 0x20000, .send_retries = 5});
  ASSERT_TRUE(tun);
  ASSERT_TRUE(send(tun, packet(65535, 1)).get());
  ASSERT_TRUE(send(tun, packet(65535, 2)).get());
  auto sent = send(tun, packet(1000, 3)).get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().os_code(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(sent.error().display(), "send to twtun0");
}

TEST_F(Wintun, AnAdapterGoingAwayEndsTheParkedReaderWithAnError) {
  auto tun = device();
  ASSERT_TRUE(tun);
  std::vector<std::uint8_t> buffer(2048);
  auto pending = receive(tun, buffer);
  // Makes sure the reader is already waiting when the adapter goes, since waking it is the point
  // of the test.
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  ASSERT_TRUE(hooks->terminate(L"twtun0"));
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto got = pending.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().os_code(), ERROR_HANDLE_EOF);
  // The end is lasting: a send started afterwards fails with the same error as the read.
  auto sent = send(tun, packet(40, 1)).get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().os_code(), ERROR_HANDLE_EOF);
}

TEST_F(Wintun, DroppingTheDeviceEndsItsSessionAndRemovesTheAdapter) {
  auto tun = device();
  ASSERT_TRUE(tun);
  EXPECT_EQ(hooks->sessions(), 1u);
  EXPECT_EQ(hooks->adapters(), 1u);
  // This is the last reference to the device, so the session and the adapter have to be gone by
  // the time the call returns.
  tun.reset();
  EXPECT_EQ(hooks->sessions(), 0u);
  EXPECT_EQ(hooks->adapters(), 0u);
  // The same name and identity come back on the next connect.
  auto again = device();
  ASSERT_TRUE(again);
  GUID guid{};
  ASSERT_TRUE(hooks->guid(L"twtun0", &guid));
  EXPECT_EQ(guid.Data1, wt::kTarnwellAdapterGuid.data1);
}

TEST_F(Wintun, RingSizesTheLibraryDoesNotTakeAreRefusedBeforeASessionStarts) {
  // Wintun takes powers of two from 0x20000 to 0x4000000. The first value is too small, the second
  // lies in range but is no power of two, and the third is twice the maximum.
  for (std::uint32_t capacity : {0x10000u, 0x30000u, 0x8000000u}) {
    // The adapter of one round is released at its end, so the next round can create it again under
    // the same name.
    auto adapter = wt::Adapter::create(library, "twtun0", wt::kTarnwellTunnelType, wt::kTarnwellAdapterGuid);
    ASSERT_TRUE(adapter);
    auto opened = wt::open_device(*adapter, "twtun0", 7, {.ring_capacity = capacity}, io.get_executor());
    ASSERT_FALSE(opened) << capacity;
    EXPECT_EQ(opened.error().os_code(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(hooks->sessions(), 0u);
  }
}

}  // namespace

namespace {

TEST(WintunProduct, TheLibraryIsTheOneBesideTheExecutableAndABuildWithoutItsDigestLoadsNone) {
  auto settings = wt::product_device_settings();
  ASSERT_TRUE(settings) << settings.error().report();
  // An absolute path beside the executable is expected, so neither the working directory nor the
  // search path decides which DLL is used.
  EXPECT_EQ(settings->library, standin::own_folder() / "wintun.dll");
  EXPECT_EQ(settings->tunnel_type, "Tarnwell");
  EXPECT_EQ(settings->guid, wt::kTarnwellAdapterGuid);
  // The test build is given no digest.
  EXPECT_EQ(settings->expected_sha256, "");
  asio::io_context io;
  // This entry point takes no library or digest from its caller, so the refusal shows that it
  // relies on the product settings checked above.
  auto tun = platform::create_tun({.name = "twtun0", .address = asio::ip::make_address_v4("10.8.0.2")}, io.get_executor());
  ASSERT_FALSE(tun);
  EXPECT_EQ(tun.error().root(), "this build has no expected SHA-256 for wintun.dll");
}

}  // namespace
