// Writes countries.toml from CLDR data: tarnwell-countries [cldr-common-folder] [output].
// Without an output the table goes to standard output.

#include <cstdio>
#include <fstream>
#include <string>

#include "cldr_countries.h"

int main(int argc, char** argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: %s [cldr-common-folder] [output-file]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path cldr = argc > 1 ? argv[1] : tarnwell::countries::kDebianCldrCommon;
  auto text = tarnwell::countries::generate_countries_toml(cldr);
  if (!text) {
    std::fprintf(stderr, "tarnwell-countries: %s\n", text.error().report().c_str());
    return 1;
  }
  if (argc < 3) {
    std::fwrite(text->data(), 1, text->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << *text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tarnwell-countries: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
