// Build-time helper: turns a binary file into a C++ source holding its bytes, so the
// executable carries its fonts and needs nothing installed beside it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: embed_file <input> <output.cpp> <symbol>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed_file: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  out.reserve(bytes.size() * 5 + 256);
  out += "#include <cstddef>\n#include <span>\n\nnamespace tarnwell::gui::embedded {\n";
  out += "alignas(16) static const unsigned char data[] = {\n";
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%u,", bytes[i]);
    out += buf;
    if (i % 24 == 23) out += '\n';
  }
  out += "\n};\nextern const std::span<const unsigned char> ";
  out += argv[3];
  out += "(data, sizeof data);\n}\n";
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o << out;
  return o ? 0 : 1;
}
