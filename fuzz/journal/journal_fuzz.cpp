// read_doc on arbitrary text: no crash, and a document it reads writes back to a text
// that reads equal (what the next start replays is what the last one recorded).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tw_net/journal/doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace journal = tw_net::journal;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = journal::read_doc(text);
  if (!doc) return 0;
  for (const auto& entry : doc->entries) (void)journal::debug_form(entry);
  const std::string written = journal::write_doc(*doc);
  auto again = journal::read_doc(written);
  if (!again || !(*again == *doc)) std::abort();
  if (journal::write_doc(*again) != written) std::abort();
  return 0;
}
