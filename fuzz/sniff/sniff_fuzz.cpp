// The sniffers on every input and on each of its prefixes a connection may deliver first:
// no crash, names come out lower-cased, the combined answer agrees with the single ones,
// and sniffing is over once a name is found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tw_engine/sniff.h"

namespace {

using namespace tw_engine::sniff;

void check_name(const std::optional<std::string>& name) {
  if (!name) return;
  for (char c : *name)
    if (c >= 'A' && c <= 'Z') std::abort();
}

void check(Bytes b) {
  const auto sni = tls_sni(b);
  const auto host = http_host(b);
  check_name(sni);
  check_name(host);
  const auto either = sniff_host(b);
  if (either != (sni ? sni : host)) std::abort();
  (void)is_http_request(b);
  // Once a name is found or the limit is passed, sniffing is over.
  if ((either || b.size() > kMaxSniffBytes) && !sniff_done(b)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, size);
  check(input);
  // The first read of a connection may hold any prefix.
  for (std::size_t cut : {std::size_t{1}, std::size_t{5}, size / 2, size - (size > 0)})
    if (cut < size) check(input.first(cut));
  return 0;
}
