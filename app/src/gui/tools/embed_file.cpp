// Build-time helper: turns binary files into a C++ source holding their bytes, so the
// executable carries its fonts, icons and flags and needs nothing installed beside it.
//
//   embed_file <input> <output.cpp> <symbol>
//       one file as `std::span<const unsigned char> symbol`
//   embed_file --table <list> <output.cpp> <function>
//       the files of the list (lines "name path") as `std::span<const EmbeddedFile> function()`,
//       sorted by name so callers can search it
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

bool read_file(const std::string& path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "embed_file: cannot read %s\n", path.c_str());
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// A string literal compiles far faster than a list of numbers; printable ASCII stays as
// it is, everything else is a three-digit octal escape (which cannot swallow a digit
// after it). Short pieces keep every compiler within its literal limits.
void append_literal(std::string& out, const std::vector<unsigned char>& bytes) {
  out += "\"";
  std::size_t piece = 0;
  char buf[8];
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
    if (++piece == 2000) {
      out += "\"\n\"";
      piece = 0;
    }
  }
  out += "\"";
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o << text;
  return static_cast<bool>(o);
}

int embed_one(const std::string& input, const std::string& output, const std::string& symbol) {
  std::vector<unsigned char> bytes;
  if (!read_file(input, bytes)) return 1;
  std::string out;
  out.reserve(bytes.size() * 5 + 256);
  out += "#include <cstddef>\n#include <span>\n\nnamespace tarnwell::gui::embedded {\n";
  // As a literal: a list of numbers of the raster pack's size takes the compiler gigabytes.
  out += "alignas(16) static const char data[] =\n";
  append_literal(out, bytes);
  out += ";\nextern const std::span<const unsigned char> ";
  out += symbol;
  out += "(reinterpret_cast<const unsigned char*>(data), sizeof data - 1);\n}\n";
  return write_file(output, out) ? 0 : 1;
}

int embed_table(const std::string& list, const std::string& output, const std::string& function) {
  std::ifstream in(list);
  if (!in) {
    std::fprintf(stderr, "embed_file: cannot read %s\n", list.c_str());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string name, path;
    fields >> name;
    std::getline(fields >> std::ws, path);
    if (name.empty() || path.empty()) {
      std::fprintf(stderr, "embed_file: bad line in %s: %s\n", list.c_str(), line.c_str());
      return 1;
    }
    entries.emplace_back(name, path);
  }
  std::sort(entries.begin(), entries.end());
  for (std::size_t i = 1; i < entries.size(); ++i)
    if (entries[i].first == entries[i - 1].first) {
      std::fprintf(stderr, "embed_file: %s is listed twice\n", entries[i].first.c_str());
      return 1;
    }
  std::string out = "#include \"tarnwell/gui/embedded_assets.h\"\n\nnamespace tarnwell::gui::embedded {\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<unsigned char> bytes;
    if (!read_file(entries[i].second, bytes)) return 1;
    out += "const char file" + std::to_string(i) + "[] =\n";
    append_literal(out, bytes);
    out += ";\n";
  }
  out += "}  // namespace\n\nstd::span<const EmbeddedFile> " + function + "() {\n";
  out += "  static const EmbeddedFile table[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string f = "file" + std::to_string(i);
    out += "    {\"" + entries[i].first + "\", {reinterpret_cast<const unsigned char*>(" + f + "), sizeof " + f +
           " - 1}},\n";
  }
  out += "  };\n  return table;\n}\n\n}  // namespace tarnwell::gui::embedded\n";
  return write_file(output, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--table") return embed_table(argv[2], argv[3], argv[4]);
  if (argc == 4) return embed_one(argv[1], argv[2], argv[3]);
  std::fprintf(stderr, "usage: embed_file <input> <output.cpp> <symbol>\n"
                       "       embed_file --table <list> <output.cpp> <function>\n");
  return 2;
}
