#pragma once
// The building blocks of the bypass screen: the body, its two sections, a section's card and its
// add form. Each returns where its controls were drawn.
#include <optional>
#include <string>
#include <vector>

#include "tarnwell/gui/app.h"
#include "tarnwell/gui/region.h"
#include "tarnwell/gui/screens/bypass_input.h"

namespace tarnwell::gui::screens::bypass {

struct FormRects {
  Rect field, add;
};

struct SectionRects {
  FormRects form;
  std::vector<Rect> removes;  // one per entry, in list order
};

struct BodyRects {
  Rect back;
  SectionRects domains, cidrs;
};

// What a section's card saw in this frame: a submit, and the entry whose remove button
// was clicked.
struct CardInput {
  bool submit = false;
  std::optional<std::size_t> remove;
  SectionRects rects;
};

// The body: header, intro card and both sections.
BodyRects show(App& app, Region& region, float page_width);
// One section of width X with its header, card and the processing of its add and removal.
SectionRects section(App& app, Region& region, float width, Kind kind);
// The card's contents at the inner width: form, error and the entries of the snapshot.
CardInput list_card(App& app, Region& region, float inner_width, Kind kind, const std::vector<std::string>& snapshot);
// The input field and the Add button; true when they submitted in this frame.
bool add_form(App& app, Region& region, float inner_width, Kind kind, FormRects& rects);

}  // namespace tarnwell::gui::screens::bypass
