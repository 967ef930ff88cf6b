// The agent and the system's certificate store: anyone who can add a root for the user
// could read the token and the password, so a CA in the current user's Root store is
// refused by every agent, the program's own included; only the given roots are trusted.
// The test CA goes into the store for the time of a case.
#include <windows.h>
#include <wincrypt.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "tw_api/client/agent.h"

namespace {

using fake_service::Answer;
using fake_service::FakeService;
using fake_service::TestCa;
using tw_api::client::AgentSettings;
using tw_api::client::CurlAgent;

std::vector<unsigned char> der_of(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return {};
  const int length = i2d_X509(cert.get(), nullptr);
  if (length <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  i2d_X509(cert.get(), &out);
  return der;
}

// The certificate in the current user's Root store while this lives.
class StoreRoot {
 public:
  explicit StoreRoot(const std::string& pem) {
    const auto der = der_of(pem);
    store_ = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store_ == nullptr || der.empty()) return;
    ::CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                       CERT_STORE_ADD_REPLACE_EXISTING, &added_);
    // Other handles on the store see it once committed (Wine keeps it in the registry).
    ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  }
  ~StoreRoot() {
    if (added_ != nullptr) ::CertDeleteCertificateFromStore(added_);  // frees the context too
    if (store_ != nullptr) {
      ::CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      ::CertCloseStore(store_, 0);
    }
  }
  StoreRoot(const StoreRoot&) = delete;
  StoreRoot& operator=(const StoreRoot&) = delete;
  bool ok() const { return added_ != nullptr; }

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

class SystemRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases run side by side in processes of their own, each with a CA of its own.
    auto ca = TestCa::create("Tarnwell Store Test CA " + std::to_string(::GetCurrentProcessId()));
    ASSERT_TRUE(ca) << ca.error().report();
    ca_ = std::make_unique<TestCa>(std::move(*ca));
    auto identity = ca_->issue("127.0.0.1", {"127.0.0.1"});
    ASSERT_TRUE(identity) << identity.error().report();
    auto fake = FakeService::start(*identity);
    ASSERT_TRUE(fake) << fake.error().report();
    fake_ = std::move(*fake);
    fake_->answer("GET", "/v1/status", Answer::json(R"({"ok":true,"data":{}})"));
  }

  // One GET through an agent of its own, so that no pooled connection is reused.
  tw::Result<tw_api::client::Response> get(tw_api::client::Sender& agent) const {
    tw_api::client::Request request;
    request.method = "GET";
    request.url = fake_->base_url() + "/v1/status";
    return agent.send(std::move(request));
  }

  std::unique_ptr<TestCa> ca_;
  std::unique_ptr<FakeService> fake_;
};

TEST_F(SystemRoots, ARootInTheUsersStoreIsRefusedOnlyGivenRootsAreTrusted) {
  StoreRoot root(ca_->pem());
  ASSERT_TRUE(root.ok()) << "add the test CA to the Root store";
  auto other = TestCa::create("Unrelated CA");
  ASSERT_TRUE(other);
  const struct {
    const char* name;
    std::string roots;
    bool trusted;
  } cases[] = {
      {"no roots given", "", false},
      {"unrelated roots given", other->pem(), false},
      {"the server's CA given", ca_->pem(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurlAgent agent(AgentSettings{.roots_pem = c.roots, .user_agent = "test"});
    auto answer = get(agent);
    if (c.trusted) {
      ASSERT_TRUE(answer) << answer.error().report();
      EXPECT_EQ(answer->status, 200);
    } else {
      EXPECT_FALSE(answer) << "trusted through the store";
    }
  }
  EXPECT_EQ(fake_->request_count(), 1u) << "only the agent given the CA sent its request";
}

TEST_F(SystemRoots, TheProgramsAgentRefusesARootInTheUsersStore) {
  StoreRoot root(ca_->pem());
  ASSERT_TRUE(root.ok()) << "add the test CA to the Root store";
  auto agent = tw_api::client::make_agent("0.4.21");
  auto answer = get(*agent);
  ASSERT_FALSE(answer) << "the program trusted a root of the user's store";
  EXPECT_NE(answer.error().report().find("certificate"), std::string::npos) << answer.error().report();
  EXPECT_EQ(fake_->request_count(), 0u);
}

}  // namespace
