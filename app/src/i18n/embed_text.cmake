# cmake -DIN=<file> -DOUT=<file.cpp> -DFUNCTION=<name> -P embed_text.cmake
# Writes a C++ source whose function tarnwell::i18n::<name>() returns the file's bytes.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){20})" "\\1\n" bytes "${bytes}")
get_filename_component(name ${IN} NAME)
file(WRITE ${OUT}.tmp "// Generated at build time from ${name}.\n#include <string_view>\n\n"
  "namespace tarnwell::i18n {\nnamespace {\nconst unsigned char kBytes[] = {\n${bytes}0};\n}\n\n"
  "std::string_view ${FUNCTION}() {\n"
  "  return {reinterpret_cast<const char*>(kBytes), ${size}};\n}\n\n}  // namespace tarnwell::i18n\n")
file(RENAME ${OUT}.tmp ${OUT})
