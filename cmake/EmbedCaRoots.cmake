# cmake -DBUNDLE=<pem file> -DOUTPUT=<cpp file> -P EmbedCaRoots.cmake
# Writes the PEM bundle of public root certificates as a byte array behind
# tw_api::client::compiled_roots(). Run at build time, so a changed bundle is picked up.
if(NOT EXISTS "${BUNDLE}")
  message(FATAL_ERROR "CA bundle ${BUNDLE} not found (Debian package ca-certificates)")
endif()
file(READ "${BUNDLE}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "CA bundle ${BUNDLE} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Line breaks every 32 bytes keep the generated file readable by tools.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${BUNDLE}; do not edit.
#include \"tw_api/client/compiled_in.h\"

namespace tw_api::client {

namespace {
constexpr unsigned char kRoots[] = {
${bytes}
};
}  // namespace

std::string_view compiled_roots() { return {reinterpret_cast<const char*>(kRoots), sizeof kRoots}; }

}  // namespace tw_api::client
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
