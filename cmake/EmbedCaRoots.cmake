# cmake -DCA_DIR=<folder of PEM .crt files> -DOUTPUT=<cpp file> -P EmbedCaRoots.cmake
# Writes the public root certificates of Debian's ca-certificates package (its own files,
# not /etc/ssl/certs, which also holds whatever the build machine added locally) as one
# PEM bundle behind tw_api::client::compiled_roots(). Run at build time.
file(GLOB files "${CA_DIR}/*.crt")
list(SORT files)
list(LENGTH files count)
if(count EQUAL 0)
  message(FATAL_ERROR "no root certificates in ${CA_DIR} (Debian package ca-certificates)")
endif()
set(bundle "")
foreach(f ${files})
  file(READ "${f}" pem)
  string(APPEND bundle "${pem}\n")
endforeach()
string(HEX "${bundle}" hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Line breaks every 32 bytes keep the generated file readable by tools.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from the ${count} certificates of ${CA_DIR}; do not edit.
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
