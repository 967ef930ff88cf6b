#pragma once
// The support screens' bodies and footers: the list of requests, the new-request form and
// one request's thread with its reply bar, and the pieces they share.
#include <string>
#include <string_view>
#include <vector>

#include "i18n/lang.h"
#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/theme.h"

namespace tarnwell::gui {

// The text centred in a block as wide as the width and as high as the text.
void centered_label(const StyledText& text, Region& region, float width);

}  // namespace tarnwell::gui

namespace tarnwell::gui::screens::support {

// What a page frame hands its body or footer.
struct ShowContext {
  float available_width = 0;  // the page's width, before the frame's margins
  i18n::Lang lang = i18n::Lang::En;
  const Palette* palette = nullptr;
  App* app = nullptr;
};

// The categories in the order of the form's chips.
inline constexpr std::string_view category_ids[] = {"connection", "billing", "account", "other"};

// "support_cat_<id>" for the four ids, else the label of "other".
std::string category_label(const App& app, std::string_view category);
std::string category_label(i18n::Lang lang, std::string_view category);

// A spinner block of the width, 120 high.
void loading_block(Region& region, float width);

void show(const ShowContext& context, Region& region);
void new_request_bar(const ShowContext& context, Region& region);
void new_ticket(const ShowContext& context, Region& region);
void category_chips(App& app, const Palette& palette, Region& region);
void submit_bar(const ShowContext& context, Region& region);

// Whether the form may be submitted: subject and message both hold more than white space.
bool form_ready(const App& app);
// Whether a reply may be sent: text beyond white space and no reply outstanding.
bool can_send_reply(const App& app);
// Every sender other than exactly "user" is drawn as the support team.
bool from_user(const tw_api::SupportMessage& message);

void ticket_title(float available_width, std::string_view title, App& app, Region& region);
void thread(float available_width, std::string_view status, const std::vector<tw_api::SupportMessage>& messages,
            const Palette& palette, i18n::Lang lang, Region& region);
void reply_bar(App& app, float available_width, i18n::Lang lang, const Palette& palette, const std::string& slug,
               Region& region);

// White space at both ends removed.
std::string trimmed(std::string_view text);

}  // namespace tarnwell::gui::screens::support
