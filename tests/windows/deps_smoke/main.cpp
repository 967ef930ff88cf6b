// Links every library of the cross-built dependency prefix into one Windows program and
// exercises each a little: run under wine64 it prints the versions and fails on any fault.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <zlib.h>

#include <asio.hpp>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int failures = 0;

void expect(bool ok, std::string_view what) {
  if (!ok) {
    std::printf("FAIL %.*s\n", static_cast<int>(what.size()), what.data());
    ++failures;
  }
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

void check_openssl() {
  std::printf("openssl   %s\n", OpenSSL_version(OPENSSL_VERSION));
  // The configuration folder is read at start-up: a Windows folder, not the build prefix.
  std::string_view dir = OpenSSL_version(OPENSSL_DIR);
  std::printf("          %.*s\n", static_cast<int>(dir.size()), dir.data());
  expect(dir.find("\"C:/") != std::string_view::npos && dir.find("/var/") == std::string_view::npos,
         "OpenSSL reads its configuration from a Windows folder");
  expect(sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "sha256 of abc");
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  expect(ctx != nullptr, "SSL_CTX_new");
  SSL_CTX_free(ctx);
}

void check_curl() {
  expect(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK, "curl_global_init");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::printf("curl      %s (%s)\n", info->version, info->ssl_version);
  bool https = false;
  for (const char* const* p = info->protocols; *p; ++p) https = https || std::strcmp(*p, "https") == 0;
  expect(https, "curl speaks https");
  expect(std::string_view(info->ssl_version).starts_with("OpenSSL/"), "curl over OpenSSL");
  CURL* easy = curl_easy_init();
  expect(easy != nullptr, "curl_easy_init");
  curl_easy_cleanup(easy);
  curl_global_cleanup();
}

void check_sdl() {
  SDL_version v;
  SDL_GetVersion(&v);
  std::printf("sdl2      %d.%d.%d\n", v.major, v.minor, v.patch);
  expect(SDL_Init(0) == 0, "SDL_Init");
  SDL_Quit();
}

void check_fonts(const char* font_path) {
  FT_Library ft = nullptr;
  expect(FT_Init_FreeType(&ft) == 0, "FT_Init_FreeType");
  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(ft, &major, &minor, &patch);
  std::printf("freetype  %d.%d.%d\n", major, minor, patch);
  std::printf("harfbuzz  %s\n", hb_version_string());
  FT_Face face = nullptr;
  if (FT_New_Face(ft, font_path, 0, &face) != 0) {
    expect(false, fmt::format("FT_New_Face {}", font_path));
  } else {
    FT_Set_Char_Size(face, 0, 16 * 64, 96, 96);
    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, "office", -1, 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    unsigned int glyphs = hb_buffer_get_length(buf);
    std::printf("          shaped \"office\" into %u glyphs\n", glyphs);
    // DejaVu Sans has an "ffi" ligature: six letters, four glyphs.
    expect(glyphs == 4, "harfbuzz ligature through freetype");
    hb_buffer_destroy(buf);
    hb_font_destroy(font);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(ft);
}

void check_imgui() {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(320, 240);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  expect(pixels != nullptr && w > 0 && h > 0, "imgui font atlas");
  // A new window sizes itself on its first frame and draws from the second.
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::Begin("smoke");
    ImGui::Text("hello");
    ImGui::End();
    ImGui::Render();
  }
  expect(ImGui::GetDrawData()->TotalVtxCount > 0, "imgui draw data");
  ImGui::DestroyContext();
  std::printf("imgui     %s\n", ImGui::GetVersion());
  // The backends are linked in (their first use needs a window and a GL context).
  volatile auto sdl_backend = &ImGui_ImplSDL2_ProcessEvent;
  volatile auto gl_backend = &ImGui_ImplOpenGL3_RenderDrawData;
  expect(sdl_backend != nullptr && gl_backend != nullptr, "imgui backends");
}

void check_stb_and_zlib() {
  const unsigned char rgb[2 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  std::vector<unsigned char> png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(ctx);
        out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
      },
      &png, 2, 2, 3, rgb, 2 * 3);
  int w = 0, h = 0, n = 0;
  unsigned char* back = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 3);
  expect(back != nullptr && w == 2 && h == 2 && std::memcmp(back, rgb, sizeof rgb) == 0, "stb png round trip");
  stbi_image_free(back);
  std::printf("zlib      %s, crc32(abc)=%08lx\n", zlibVersion(), crc32(0, reinterpret_cast<const Bytef*>("abc"), 3));
  expect(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3) == 0x352441c2ul, "zlib crc32");
}

void check_header_only() {
  auto json = nlohmann::json::parse(R"({"a": [1, 2, 3]})");
  expect(json["a"].size() == 3, "nlohmann json");
  auto table = toml::parse("x = 42\n");
  expect(table["x"].value_or(0) == 42, "toml++");
  asio::io_context io;
  int ran = 0;
  asio::post(io, [&] { ++ran; });
  io.run();
  expect(ran == 1, "asio post");
  httplib::Client client("https://localhost:1");
  client.set_connection_timeout(0, 200000);
  expect(!client.Get("/"), "httplib reports a refused connection");
  std::printf("header-only: asio %d, nlohmann json %d.%d.%d, toml++ %d.%d.%d, cpp-httplib %s\n",
              ASIO_VERSION, NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR,
              NLOHMANN_JSON_VERSION_PATCH, TOML_LIB_MAJOR, TOML_LIB_MINOR, TOML_LIB_PATCH,
              CPPHTTPLIB_VERSION);
}

}  // namespace

int main(int argc, char** argv) {
  check_openssl();
  check_curl();
  check_sdl();
  check_fonts(argc > 1 ? argv[1] : "DejaVuSans.ttf");
  check_imgui();
  check_stb_and_zlib();
  check_header_only();
  std::printf(failures ? "deps smoke: %d failures\n" : "deps smoke: ok\n", failures);
  return failures ? 1 : 0;
}
