#pragma once
// The JSON files of the data folder: read whole (any failure is absent) and written whole
// through a temporary sibling, compact, with credential fields sealed on a copy.

#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "store/atomic_file.h"
#include "store/sealing.h"
#include "tw/json/json.h"
#include "tw/log.h"

namespace tarnwell::store {

// A record declares the members that hold credentials next to its field table, as a
// tuple of member pointers to std::string or std::optional<std::string> fields:
//
//   inline constexpr auto secret_fields(tw::json::tag<User>) { return std::tuple{&User::vless_uuid}; }
template <class T>
concept HasSecretFields = requires { secret_fields(tw::json::tag<T>{}); };

template <class T>
constexpr auto credential_members() {
  if constexpr (HasSecretFields<T>) {
    return secret_fields(tw::json::tag<T>{});
  } else {
    return std::tuple<>{};
  }
}

template <class T>
inline constexpr bool has_credentials = std::tuple_size_v<decltype(credential_members<T>())> > 0;

namespace detail {

// Seals every credential of `copy`; false when one could not be sealed and may not be left out.
template <class T>
bool seal_credentials(T& copy, platform::Sealer& sealer, const std::string& file_name) {
  bool ok = true;
  std::apply(
      [&](auto... member) {
        (
            [&] {
              auto& field = copy.*member;
              using F = std::remove_cvref_t<decltype(field)>;
              if constexpr (std::is_same_v<F, std::optional<std::string>>) {
                if (!field) return;
                auto sealed = seal_text(sealer, *field);
                // Never in the clear: an optional credential that cannot be sealed is left out.
                if (!sealed) TW_WARN("tarnwell::store", "cannot seal a credential of {}; leaving it out", file_name);
                field = std::move(sealed);
              } else {
                static_assert(std::is_same_v<F, std::string>, "a credential is a text");
                auto sealed = seal_text(sealer, field);
                if (!sealed) {
                  ok = false;
                  return;
                }
                field = std::move(*sealed);
              }
            }(),
            ...);
      },
      credential_members<T>());
  return ok;
}

// Unseals every credential of `value`; false when a required one was sealed under a key
// that is gone (the record then counts as absent).
template <class T>
bool unseal_credentials(T& value, platform::Sealer& sealer) {
  bool ok = true;
  std::apply(
      [&](auto... member) {
        (
            [&] {
              auto& field = value.*member;
              using F = std::remove_cvref_t<decltype(field)>;
              if constexpr (std::is_same_v<F, std::optional<std::string>>) {
                if (field) field = unseal_text(sealer, *field);
              } else {
                auto plain = unseal_text(sealer, field);
                if (plain) field = std::move(*plain);
                else ok = false;
              }
            }(),
            ...);
      },
      credential_members<T>());
  return ok;
}

}  // namespace detail

// The record stored in dir/name, or absent: missing (nothing is logged), or a file that
// cannot be read or parsed, which is set aside as <name>.bad with a Warn first.
template <class T>
std::optional<T> read_json(const std::filesystem::path& dir, const std::string& name,
                           platform::Sealer* sealer = nullptr) {
  auto text = read_or_set_aside(dir / name, kJsonFileLimit);
  if (!text) return std::nullopt;
  auto value = tw::json::from_json<T>(*text);
  if (!value) {
    set_aside_as_bad(dir / name, value.error());
    return std::nullopt;
  }
  if constexpr (has_credentials<T>) {
    std::unique_ptr<platform::Sealer> own;
    if (sealer == nullptr) {
      own = user_sealer(dir);
      sealer = own.get();
    }
    if (!detail::unseal_credentials(*value, *sealer)) return std::nullopt;
  }
  return std::move(*value);
}

// Stores value in dir/name; a failure logs WARN "cache write {} failed: {}" and is not returned.
template <class T>
void write_json(const std::filesystem::path& dir, const std::string& name, const T& value,
                platform::Sealer* sealer = nullptr) {
  std::string text;
  if constexpr (has_credentials<T>) {
    std::unique_ptr<platform::Sealer> own;
    if (sealer == nullptr) {
      own = user_sealer(dir);
      sealer = own.get();
    }
    T copy = value;
    if (!detail::seal_credentials(copy, *sealer, name)) {
      TW_WARN("tarnwell::store", "cache write {} failed: {}", name, "a credential could not be sealed");
      return;
    }
    text = tw::json::to_json(copy);
  } else {
    text = tw::json::to_json(value);
  }
  if (auto written = write_file_atomically(dir / name, text); !written) {
    TW_WARN("tarnwell::store", "cache write {} failed: {}", name, written.error().report());
  }
}

}  // namespace tarnwell::store
