#pragma once
// Turning what the HTTP layer brought back into a record or an ApiError:
//   no response, or a body that could not be read whole as UTF-8   Network
//   2xx whose body is no envelope                                  BadResponse (reader's text)
//   2xx with ok true and data present                              the data
//   2xx otherwise                                                  Http(status, error or "Request failed")
//   any other status                                               Http(status, message_of_refusal)

#include <cstdint>
#include <string>
#include <string_view>

#include "tw/result.h"
#include "tw_api/client/api_error.h"
#include "tw_api/client/send_body.h"
#include "tw_api/records/envelope.h"

namespace tw_api::client {

// The response whose body may be mapped, or the Network error it amounts to.
ApiResult<const Response*> readable_answer(const tw::Result<Response>& outcome);

// The message of a non-2xx answer: the envelope's error text; else the trimmed body's
// first 200 characters unless it is empty or starts with "<" (a page); else "HTTP {}".
std::string message_of_refusal(std::uint16_t status, std::string_view body);

inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

template <class T>
ApiResult<T> read_envelope(const tw::Result<Response>& outcome) {
  auto answer = readable_answer(outcome);
  if (!answer) return std::unexpected(std::move(answer).error());
  const Response& r = **answer;
  if (!is_success(r.status)) return std::unexpected(ApiError::http(r.status, message_of_refusal(r.status, r.body)));
  auto envelope = Envelope<T>::from_json(r.body);
  if (!envelope) return std::unexpected(ApiError::bad_response(envelope.error().text()));
  if (envelope->ok && envelope->data) return std::move(*envelope->data);
  return std::unexpected(ApiError::http(r.status, envelope->error.value_or("Request failed")));
}

// The payload-less calls: success needs ok true and a data member that is not null.
ApiResult<void> read_ack(const tw::Result<Response>& outcome);

}  // namespace tw_api::client
