#pragma once
// The error of every service call, in three kinds, each shown with its own text:
//   Network      "network error: {}"   below HTTP, or the body could not be read
//   Http         "HTTP {}: {}"         an answer that is not a success, or a 2xx refusal
//   BadResponse  "bad response: {}"    a 2xx body that is no envelope

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "tw/error.h"

namespace tw_api::client {

struct ApiError {
  enum class Kind { Network, Http, BadResponse };

  Kind kind = Kind::Network;
  std::uint16_t status = 0;  // Http only
  std::string text;          // the transport's or reader's text, or the Http message
  // Network only: the request failed before any of its bytes could leave (no name, no
  // connection), so sending it to another host cannot make the server act on it twice.
  bool unsent = false;

  static ApiError network(std::string text) { return {Kind::Network, 0, std::move(text)}; }
  // A transport failure: unsent when the sender's error has the kind request_unsent().
  static ApiError from_transport(const tw::Error& error);
  static ApiError http(std::uint16_t status, std::string message) {
    return {Kind::Http, status, std::move(message)};
  }
  static ApiError bad_response(std::string text) { return {Kind::BadResponse, 0, std::move(text)}; }

  bool is_network() const { return kind == Kind::Network; }
  bool is_http() const { return kind == Kind::Http; }

  // The Display text shown in a toast and written to the request log.
  std::string display() const;
  // The same text as a plain error, for callers that only pass failures on.
  tw::Error to_error() const { return tw::Error(display()); }

  bool operator==(const ApiError&) const = default;
};

// The kind of a sender's error when no byte of the request can have left.
std::error_code request_unsent();

template <class T>
using ApiResult = std::expected<T, ApiError>;

}  // namespace tw_api::client
