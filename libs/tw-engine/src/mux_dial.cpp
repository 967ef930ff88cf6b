#include "tw_engine/mux.h"
#include "tw_engine/outbound.h"

namespace tw_engine::mux {

MuxDial dial_through(std::shared_ptr<Outbound> outbound) {
  return [outbound = std::move(outbound)]() {
    tw_proto::Destination target{tw_proto::Address::domain("v1.mux.cool"), 666};
    return outbound::dial_with_timeout(outbound, tw_proto::vless::Command::Mux, std::move(target), Bytes{});
  };
}

}  // namespace tw_engine::mux
