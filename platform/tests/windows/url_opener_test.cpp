// The system's opener hands only absolute https URLs to the shell.
#include "platform/url_opener.h"

#include <gtest/gtest.h>

namespace {

TEST(WinUrlOpener, RefusesWhatIsNotAbsoluteHttps) {
  for (const char* url : {"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\System32\\calc.exe", "calc.exe",
                          "http://example.com/", "https://", "https://exa mple.com/", "javascript:alert(1)"}) {
    auto opened = platform::system_url_opener().open(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error().report(), "refuse to open a URL that is not absolute https") << url;
  }
}

}  // namespace
