#include "tw_api/web_signin/web_signin.h"

namespace tw_api::web_signin {

std::string SignInError::display() const {
  switch (kind_) {
    case Kind::Cancelled: return "cancelled";
    case Kind::TimedOut: return "timed out";
    case Kind::Denied: return "denied: " + detail_;
    case Kind::Other: return detail_;
  }
  return detail_;
}

}  // namespace tw_api::web_signin
