#include "tw_proto/tls/client_hello.h"

#include <algorithm>
#include <cctype>

#include "tw_proto/crypto.h"

namespace tw_proto::tls {

Fingerprint Fingerprint::from_name(std::string_view name) {
  if (name.empty()) return Chrome120;
  static constexpr std::pair<std::string_view, Value> kExact[] = {
      {"chrome_120", Chrome120}, {"firefox_120", Firefox120}, {"safari_16", Safari16},
      {"ios_14", Ios14},         {"edge_106", Edge106},       {"random", Random},
  };
  for (const auto& [known, value] : kExact)
    if (name == known) return value;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, Value> kShort[] = {
      {"chrome", Chrome120}, {"firefox", Firefox120}, {"safari", Safari16},
      {"ios", Ios14},        {"edge", Edge106},       {"random", Random},
  };
  for (const auto& [known, value] : kShort)
    if (lower == known) return value;
  return Chrome120;
}

HelloSeed HelloSeed::draw() {
  HelloSeed seed;
  crypto::random_bytes(seed.bytes);
  return seed;
}

namespace client_hello {
namespace {

enum : std::uint16_t {
  kServerName = 0x0000,
  kStatusRequest = 0x0005,
  kSupportedGroups = 0x000A,
  kEcPointFormats = 0x000B,
  kSignatureAlgorithms = 0x000D,
  kAlpn = 0x0010,
  kSct = 0x0012,
  kPadding = 0x0015,
  kExtendedMasterSecret = 0x0017,
  kCompressCertificate = 0x001B,
  kRecordSizeLimit = 0x001C,
  kDelegatedCredentials = 0x0022,
  kSessionTicket = 0x0023,
  kSupportedVersions = 0x002B,
  kPskModes = 0x002D,
  kKeyShare = 0x0033,
  kApplicationSettings = 0x4469,
  kEncryptedClientHello = 0xFE0D,
  kRenegotiationInfo = 0xFF01,
};

Bytes u16_list(const std::vector<std::uint16_t>& values, bool one_byte_length) {
  Bytes out;
  if (one_byte_length)
    put_u8(out, static_cast<unsigned>(values.size() * 2));
  else
    put_u16(out, static_cast<unsigned>(values.size() * 2));
  for (auto v : values) put_u16(out, v);
  return out;
}

Bytes server_name_body(std::string_view name) {
  Bytes out;
  put_u16(out, static_cast<unsigned>(name.size() + 3));
  put_u8(out, 0);
  put_u16(out, static_cast<unsigned>(name.size()));
  append(out, as_bytes(name));
  return out;
}

Bytes alpn_body(const std::vector<std::string>& protocols) {
  Bytes list;
  for (const auto& p : protocols) {
    put_u8(list, static_cast<unsigned>(p.size()));
    append(list, as_bytes(p));
  }
  Bytes out;
  put_u16(out, static_cast<unsigned>(list.size()));
  append(out, list);
  return out;
}

Bytes key_share_body(std::uint16_t group1, ByteView key1, std::uint16_t group2, ByteView key2) {
  Bytes entries;
  put_u16(entries, group1);
  put_u16(entries, static_cast<unsigned>(key1.size()));
  append(entries, key1);
  put_u16(entries, group2);
  put_u16(entries, static_cast<unsigned>(key2.size()));
  append(entries, key2);
  Bytes out;
  put_u16(out, static_cast<unsigned>(entries.size()));
  append(out, entries);
  return out;
}

bool is_safari_like(Fingerprint p) { return p == Fingerprint::Safari16 || p == Fingerprint::Ios14; }

}  // namespace

Fingerprint resolve(Fingerprint fingerprint, const HelloSeed& seed) {
  if (fingerprint != Fingerprint::Random) return fingerprint;
  return static_cast<Fingerprint::Value>(seed.bytes[0] % 5);
}

GreaseSet grease_set(const HelloSeed& seed) {
  const auto& r = seed.bytes;
  GreaseSet set{};
  set.cipher = GREASE_VALUES[r[24] & 15];
  set.first_extension = GREASE_VALUES[r[25] & 15];
  set.group = GREASE_VALUES[r[26] & 15];
  set.version = GREASE_VALUES[r[28] & 15];
  set.last_extension = GREASE_VALUES[r[29] & 15];
  if (set.last_extension == set.first_extension) set.last_extension = GREASE_VALUES[(r[29] + 1) & 15];
  return set;
}

Bytes derive_bytes(ByteView seed, std::string_view label, std::size_t n) {
  Bytes out;
  Bytes input(seed.begin(), seed.end());
  append(input, as_bytes(label));
  input.push_back(0);
  for (unsigned k = 0; out.size() < n; ++k) {
    input.back() = static_cast<std::uint8_t>(k);
    append(out, crypto::hash(crypto::HashKind::Sha256, input));
  }
  out.resize(n);
  return out;
}

Bytes ech_grease_extension(Fingerprint profile, const HelloSeed& seed) {
  const auto& r = seed.bytes;
  const bool firefox = profile == Fingerprint::Firefox120;
  Bytes out;
  put_u8(out, 0x00);
  put_u16(out, 0x0001);
  put_u16(out, firefox && (r[30] & 1) != 0 ? 0x0003 : 0x0001);
  put_u8(out, derive_bytes(r, "ech-config", 1)[0]);
  put_u16(out, 32);
  append(out, derive_bytes(r, "ech-enc", 32));
  static constexpr std::size_t kChromePayloads[] = {144, 176, 208, 240};
  const std::size_t n = firefox ? 239 : kChromePayloads[r[30] & 3];
  put_u16(out, static_cast<unsigned>(n));
  append(out, derive_bytes(r, "ech-payload", n));
  return out;
}

void shuffle_extensions(std::vector<Extension>& extensions, const HelloSeed& seed) {
  const auto& r = seed.bytes;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < extensions.size(); ++i)
    if (!is_grease(extensions[i].type) && extensions[i].type != kPadding) positions.push_back(i);
  if (positions.size() < 2) return;
  std::uint64_t s = 0;
  for (int k = 7; k >= 0; --k) s = s << 8 | r[24 + k];
  for (std::size_t i = positions.size(); i >= 2; --i) {
    s = s * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL;
    const std::size_t j = static_cast<std::size_t>((s >> 33) % i);
    if (j != i - 1) std::swap(extensions[positions[i - 1]], extensions[positions[j]]);
  }
}

std::vector<std::uint16_t> cipher_suites(Fingerprint p, const GreaseSet& g) {
  switch (p) {
    case Fingerprint::Firefox120:
      return {0x1301, 0x1303, 0x1302, 0xC02B, 0xC02F, 0xCCA9, 0xCCA8, 0xC02C, 0xC030,
              0xC00A, 0xC009, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035};
    case Fingerprint::Safari16:
      return {g.cipher, 0x1301, 0x1302, 0x1303, 0xC02C, 0xC02B, 0xCCA9, 0xC030, 0xC02F, 0xCCA8, 0xC00A,
              0xC009,   0xC014, 0xC013, 0x009D, 0x009C, 0x0035, 0x002F, 0xC008, 0xC012, 0x000A};
    case Fingerprint::Ios14:
      return {g.cipher, 0x1301, 0x1302, 0x1303, 0xC02C, 0xC02B, 0xCCA9, 0xC030, 0xC02F,
              0xCCA8,   0xC024, 0xC023, 0xC00A, 0xC009, 0xC028, 0xC027, 0xC014, 0xC013,
              0x009D,   0x009C, 0x003D, 0x003C, 0x0035, 0x002F, 0xC008, 0xC012, 0x000A};
    default:
      return {g.cipher, 0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030,
              0xCCA9,   0xCCA8, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035};
  }
}

std::vector<Extension> extensions(Fingerprint p, const HelloSeed& seed, const GreaseSet& g,
                                  std::string_view server_name, ByteView x25519_public,
                                  const std::vector<std::string>& alpn) {
  const bool firefox = p == Fingerprint::Firefox120;
  const bool safari_like = is_safari_like(p);

  Bytes groups = firefox       ? u16_list({0x001D, 0x0017, 0x0018, 0x0019, 0x0100, 0x0101}, false)
                 : safari_like ? u16_list({g.group, 0x001D, 0x0017, 0x0018, 0x0019}, false)
                               : u16_list({g.group, 0x001D, 0x0017, 0x0018}, false);
  Bytes sigalgs =
      firefox ? u16_list({0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601, 0x0203, 0x0201},
                         false)
      : safari_like
          ? u16_list({0x0403, 0x0804, 0x0401, 0x0503, 0x0203, 0x0805, 0x0805, 0x0501, 0x0806, 0x0601, 0x0201}, false)
          : u16_list({0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601}, false);
  Bytes versions = firefox       ? u16_list({0x0304, 0x0303}, true)
                   : safari_like ? u16_list({g.version, 0x0304, 0x0303, 0x0302, 0x0301}, true)
                                 : u16_list({g.version, 0x0304, 0x0303}, true);
  Bytes key_share;
  if (firefox) {
    const auto p256 = crypto::p256_share(seed.bytes);
    key_share = key_share_body(0x001D, x25519_public, 0x0017, p256);
  } else {
    const std::uint8_t one_zero[1] = {0};
    key_share = key_share_body(g.group, one_zero, 0x001D, x25519_public);
  }

  const Extension sni{kServerName, server_name_body(server_name)};
  const Extension ems{kExtendedMasterSecret, {}};
  const Extension reneg{kRenegotiationInfo, {0x00}};
  const Extension supported_groups{kSupportedGroups, groups};
  const Extension ec_point_formats{kEcPointFormats, {0x01, 0x00}};
  const Extension session_ticket{kSessionTicket, {}};
  const Extension alpn_ext{kAlpn, alpn_body(alpn)};
  const Extension status{kStatusRequest, {0x01, 0x00, 0x00, 0x00, 0x00}};
  const Extension sig{kSignatureAlgorithms, sigalgs};
  const Extension sct{kSct, {}};
  const Extension shares{kKeyShare, key_share};
  const Extension psk{kPskModes, {0x01, 0x01}};
  const Extension supported_versions{kSupportedVersions, versions};

  switch (p) {
    case Fingerprint::Firefox120:
      return {sni,
              ems,
              reneg,
              supported_groups,
              ec_point_formats,
              session_ticket,
              alpn_ext,
              status,
              {kDelegatedCredentials, u16_list({0x0403, 0x0503, 0x0603, 0x0203}, false)},
              shares,
              supported_versions,
              sig,
              psk,
              {kRecordSizeLimit, {0x40, 0x01}},
              {kEncryptedClientHello, ech_grease_extension(p, seed)}};
    case Fingerprint::Safari16:
    case Fingerprint::Ios14: {
      std::vector<Extension> out = {{g.first_extension, {}}, sni, ems, reneg, supported_groups, ec_point_formats,
                                    alpn_ext, status, sig, sct, shares, psk, supported_versions};
      if (p == Fingerprint::Safari16) out.push_back({kCompressCertificate, u16_list({0x0001}, true)});
      out.push_back({g.last_extension, {0x00}});
      return out;
    }
    default: {
      std::vector<Extension> out = {{g.first_extension, {}}, sni, ems, reneg, supported_groups, ec_point_formats,
                                    session_ticket, alpn_ext, status, sig, sct, shares, psk, supported_versions,
                                    {kCompressCertificate, u16_list({0x0002}, true)},
                                    {kApplicationSettings, {0x00, 0x03, 0x02, 'h', '2'}}};
      if (p == Fingerprint::Chrome120) out.push_back({kEncryptedClientHello, ech_grease_extension(p, seed)});
      // BoringSSL gives its last GREASE extension a one-byte body.
      out.push_back({g.last_extension, {0x00}});
      return out;
    }
  }
}

Bytes assemble(const ClientRandom& random, ByteView session_id, const std::vector<std::uint16_t>& suites,
               std::vector<Extension> extensions, bool pad) {
  std::size_t ext_len = 0;
  for (const auto& e : extensions) ext_len += 4 + e.body.size();
  const std::size_t fixed = 4 + 2 + 32 + 1 + session_id.size() + 2 + suites.size() * 2 + 2 + 2;
  const std::size_t before_padding = fixed + ext_len;
  // BoringSSL's rule: fill up to 512 bytes, but never send an empty padding extension, so
  // from 508 to 511 bytes the body is one zero byte and the message grows past 512.
  if (pad && before_padding >= 256 && before_padding < 512) {
    const std::size_t body = before_padding <= 507 ? 508 - before_padding : 1;
    extensions.push_back({kPadding, Bytes(body, 0)});
    ext_len += 4 + extensions.back().body.size();
  }

  Bytes out;
  out.reserve(fixed + ext_len);
  put_u8(out, 0x01);
  put_u24(out, fixed + ext_len - 4);
  put_u16(out, 0x0303);
  append(out, random);
  put_u8(out, static_cast<unsigned>(session_id.size()));
  append(out, session_id);
  put_u16(out, static_cast<unsigned>(suites.size() * 2));
  for (auto s : suites) put_u16(out, s);
  put_u8(out, 0x01);
  put_u8(out, 0x00);
  put_u16(out, static_cast<unsigned>(ext_len));
  for (const auto& e : extensions) {
    put_u16(out, e.type);
    put_u16(out, static_cast<unsigned>(e.body.size()));
    append(out, e.body);
  }
  return out;
}

}  // namespace client_hello

Bytes build_client_hello(Fingerprint fingerprint, const ClientRandom& random, const HelloSeed& seed,
                         ByteView session_id, std::string_view server_name, ByteView x25519_public,
                         const std::optional<std::vector<std::string>>& alpn) {
  static const std::vector<std::string> kDefaultAlpn = {"h2", "http/1.1"};
  const Fingerprint profile = client_hello::resolve(fingerprint, seed);
  // Firefox sends no GREASE; its set is computed but unused.
  const GreaseSet grease = client_hello::grease_set(seed);
  auto suites = client_hello::cipher_suites(profile, grease);
  auto exts = client_hello::extensions(profile, seed, grease, server_name, x25519_public,
                                       alpn ? *alpn : kDefaultAlpn);
  if (profile == Fingerprint::Chrome120) client_hello::shuffle_extensions(exts, seed);
  return client_hello::assemble(random, session_id, suites, std::move(exts), profile != Fingerprint::Firefox120);
}

Bytes wrap_handshake_record(ByteView handshake_message) {
  Bytes out;
  out.reserve(5 + handshake_message.size());
  put_u8(out, 0x16);
  put_u16(out, 0x0301);
  put_u16(out, static_cast<unsigned>(handshake_message.size()));
  append(out, handshake_message);
  return out;
}

}  // namespace tw_proto::tls
