#pragma once
// The devices screen's body: the device list with its two-step removal, the one-time
// sign-in code with its countdown and the Happ link card; and the texts it is made of.
#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/lang.h"
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui::screens::devices {

// What the page frame hands the body.
struct ShowContext {
  float available_width = 0;  // inside the page, before its margins
  i18n::Lang lang = i18n::Lang::En;
  const Palette* palette = nullptr;
  App* app = nullptr;
};

void show(const ShowContext& context, Region& region);

struct RowButton {
  Response response;
  float left = 0;  // the button's left edge
};
// The small pill button of a device row, its right edge at right_x, centred on centre_y.
RowButton row_button(Region& region, ImGuiID id, float right_x, float centre_y, std::string_view label, bool danger);

// The name a row shows: the trimmed name, else a label for the platform (or "Happ").
std::string device_name(const tw_api::DeviceInfo& device, i18n::Lang lang);
// The status line: this device, or when it was last seen, with " · inactive" after it.
std::string device_status_line(const tw_api::DeviceInfo& device, i18n::Lang lang);

// Seconds left of a sign-in code received at `received`, never below 0 (a clock that
// went back counts as no time elapsed).
std::int64_t code_seconds_left(const tw_api::PairCode& code, AppClock::time_point received, AppClock::time_point now);
// The hint under the code with the remaining minutes and two-digit seconds filled in.
std::string code_hint(i18n::Lang lang, std::int64_t seconds_left);

}  // namespace tarnwell::gui::screens::devices
