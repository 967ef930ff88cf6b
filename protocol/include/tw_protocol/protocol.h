#pragma once
// The records both sides of the IPC channel share, and the line limit.

#include "tw/json/line_reader.h"
#include "tw_protocol/command.h"
#include "tw_protocol/event.h"
#include "tw_protocol/start_params.h"

namespace tw_protocol {
using tw::json::MAX_LINE_BYTES;
}
