#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <set>

#include "tw_api/web_signin/web_signin.h"

namespace ws = tw_api::web_signin;

namespace {

TEST(WebSigninText, UrlDecode) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a+b", "a b"},          {"%41", "A"},         {"%4a%4A", "JJ"},     {"%4", "%4"},
      {"%", "%"},              {"%zz", "%zz"},       {"%%41", "%A"},       {"a%2", "a%2"},
      {"%E2%82%AC", "\xE2\x82\xAC"},                 {"%FF", "\xEF\xBF\xBD"},
      {"x%C3", "x\xEF\xBF\xBD"}, {"%2B", "+"},       {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::url_decode(c.in), c.out) << c.in;
}

TEST(WebSigninText, ParseQueryKeepsOrderAndDuplicates) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(ws::parse_query("a=1&&b&c=x=y&a=2&k+1=v%20w&"),
            (std::vector<P>{{"a", "1"}, {"b", ""}, {"c", "x=y"}, {"a", "2"}, {"k 1", "v w"}}));
  EXPECT_TRUE(ws::parse_query("").empty());
  EXPECT_EQ(ws::parse_query("error="), (std::vector<P>{{"error", ""}}));
}

TEST(WebSigninText, HtmlEscapeDoesNotEscapeTwice) {
  EXPECT_EQ(ws::html_escape("a&b<c>d\"e'"), "a&amp;b&lt;c&gt;d\"e'");
  EXPECT_EQ(ws::html_escape("&lt;"), "&amp;lt;");
}

std::string independent_challenge(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  std::string text(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

TEST(WebSigninPkce, ChallengeIsBase64UrlOfTheVerifiersSha256) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(ws::challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::set<char> seen;
  std::set<std::string> verifiers;
  for (int i = 0; i < 200; ++i) {
    const auto pair = ws::make_pkce_pair();
    ASSERT_EQ(pair.verifier.size(), 64u);
    for (char c : pair.verifier) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << pair.verifier;
      seen.insert(c);
    }
    ASSERT_EQ(pair.challenge.size(), 43u);
    ASSERT_EQ(pair.challenge.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    ASSERT_EQ(pair.challenge, independent_challenge(pair.verifier));
    verifiers.insert(pair.verifier);
  }
  EXPECT_EQ(verifiers.size(), 200u);
  // 12800 draws over 66 characters: every one of them turns up.
  EXPECT_EQ(seen.size(), alphabet.size());
}

TEST(WebSigninPkce, SigninUrl) {
  EXPECT_EQ(ws::signin_url("https://site.example//", 51234, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
            "https://site.example/auth/desktop/?port=51234&challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(ws::signin_url("https://site.example", 1, "a b+/"),
            "https://site.example/auth/desktop/?port=1&challenge=a%20b%2B%2F");
}

TEST(WebSigninPages, AnswersByteForByte) {
  EXPECT_EQ(ws::not_found_answer().size(), 64u);
  EXPECT_EQ(ws::not_found_answer(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  const std::string answer = ws::page_answer("Done <&>", "Go \"back\"");
  const auto split = answer.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string head = answer.substr(0, split + 4);
  const std::string page = answer.substr(split + 4);
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n");
  const std::string expected =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tarnwell</title><style>"
      "body{font-family:-apple-system,Segoe UI,Roboto,sans-serif;background:#F5F5F9;color:#0B0B1A;display:flex;"
      "align-items:center;justify-content:center;height:100vh;margin:0}.c{background:#fff;border:1px solid "
      "#E4E4ED;border-radius:18px;padding:32px 36px;text-align:center;max-width:420px}.b{width:48px;height:48px;"
      "border-radius:12px;background:linear-gradient(135deg,#5145E5,#783AEC);margin:0 auto 16px}h1{font-size:"
      "20px;margin:0 0 8px}p{color:#6C6C87;margin:0;font-size:14px}"
      "</style></head><body><div class=\"c\"><div class=\"b\"></div><h1>"
      "Done &lt;&amp;&gt;</h1><p>Go \"back\"</p></div></body></html>";
  EXPECT_EQ(page, expected);
}

TEST(WebSigninError, DisplayTexts) {
  EXPECT_EQ(ws::SignInError::cancelled().display(), "cancelled");
  EXPECT_EQ(ws::SignInError::timed_out().display(), "timed out");
  EXPECT_EQ(ws::SignInError::denied("conflict").display(), "denied: conflict");
  EXPECT_EQ(ws::SignInError::other("could not open the browser").display(), "could not open the browser");
}

}  // namespace
