#include "scene.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tarnwell/gui/region.h"
#include "tarnwell/gui/styled_text.h"

namespace tarnwell::gui::specimen {

namespace {

constexpr const char* latin = "Secure connection in one tap";
constexpr const char* cyrillic = "Безопасное соединение в одно касание";
constexpr const char* price = "2\u2009390\u2009\u20BD";  // thin spaces around the digits

struct FamilyRow {
  FontFamily family;
  float size;
};

}  // namespace

void draw(Context& ctx, const Palette& p) {
  Region root(ctx, Rect{{0, 0}, {width, height}}, ctx.content_layer());
  const Painter& paint = root.painter();
  paint.rect_filled(root.max_rect(), 0, p[32]);

  // A card like the screens' ones: soft outline on the window colour.
  const Rect card{{16, 16}, {width - 16, height - 16}};
  paint.rect_filled(card.shrink(0, 0, 2, -2), 18, p[36]);
  paint.rect_filled(card, 18, p[29]);
  paint.rect_stroke(card, 18, 1, p[16]);

  Region body = root.child(card.shrink(24, 24, 20, 20));
  body.add_space(20);
  StyledText title("Tarnwell type specimen", FontFamily::Jk800, 26, p[8], -0.5f);
  title.show(body);
  body.add_space(4);
  StyledText subtitle(fmt::format("{} palette, letter spacing -0.5 above", p.dark ? "Dark" : "Light"),
                      FontFamily::Jk400, 13, p[12]);
  subtitle.show(body);
  body.add_space(12);

  const FamilyRow families[] = {{FontFamily::Jk400, 14.5f}, {FontFamily::Jk600, 13}, {FontFamily::Jk700, 16},
                                {FontFamily::Jk800, 18},    {FontFamily::Mono400, 13}, {FontFamily::Mono700, 13}};
  for (const auto& f : families) {
    const float y = body.cursor().y;
    StyledText label(fmt::format("{} {}", family_name(f.family), f.size), FontFamily::Mono400, 11, p[14]);
    label.paint_at(body, body.cursor().x, y + 3, HAnchor::Left, VAnchor::Top);
    StyledText sample(fmt::format("{} · {}", latin, cyrillic), f.family, f.size, p[9]);
    Region line = body.child(Rect{{body.cursor().x + 96, y}, {body.max_rect().max.x, y + 40}});
    sample.truncated_at(line.available_width()).show(line);
    body.add_space(line.used_height() + 8);
  }

  // Every family at every size the screens use it at: the sizes as written and, for those
  // multiplied by the UI scale, also at 0.875 (the wide layout's pages).
  struct Sizes {
    FontFamily family;
    std::vector<float> sizes;
  };
  const Sizes size_rows[] = {
      {FontFamily::Jk400, {10.5f, 10.9375f, 11, 11.375f, 12, 12.25f, 12.5f, 12.6875f, 13, 13.5f, 14, 14.5f, 15, 16, 26}},
      {FontFamily::Jk600, {8.75f, 10, 10.5f, 10.9375f, 11, 11.375f, 12, 12.5f, 13, 13.125f, 13.5f, 13.5625f, 14, 15,
                           15.5f, 16}},
      {FontFamily::Jk700, {8.75f, 9.1875f, 9.625f, 10, 10.5f, 10.9375f, 11, 11.375f, 11.8125f, 12, 12.5f, 12.6875f, 13,
                           13.125f, 13.5f, 14, 14.5f, 15, 16, 22}},
      {FontFamily::Jk800, {7.875f, 8.3125f, 8.75f, 9, 9.5f, 9.625f, 10, 10.5f, 11, 11.375f, 13, 13.125f, 13.5625f, 14,
                           14.4375f, 15, 15.5f, 15.75f, 16, 16.5f, 17.5f, 18, 20, 22, 22.75f, 23.625f, 26, 27, 30}},
      {FontFamily::Mono400, {11, 12, 13, 14}},
      {FontFamily::Mono700, {11, 11.375f, 12, 13, 13.5625f, 15, 15.5f, 26.25f, 30}},
  };
  body.add_space(4);
  for (const auto& row : size_rows) {
    StyledText(std::string(family_name(row.family)), FontFamily::Mono400, 11, p[14])
        .paint_at(body, body.cursor().x, body.cursor().y + 4, HAnchor::Left, VAnchor::Top);
    // Samples flow left to right and wrap onto further lines, each line on one baseline.
    std::size_t i = 0;
    while (i < row.sizes.size()) {
      const float top = body.cursor().y;
      float x = body.cursor().x + 96, tallest = 0;
      std::size_t end = i;
      for (float w = 0; end < row.sizes.size(); ++end) {
        auto g = StyledText(fmt::format("{}Жж", row.sizes[end]), row.family, row.sizes[end], p[10]).lay_out(ctx);
        if (end > i && x + w + g->size().x > body.max_rect().max.x) break;
        w += g->size().x + 10;
        tallest = std::max(tallest, g->size().y);
      }
      for (; i < end; ++i) {
        StyledText t(fmt::format("{}Жж", row.sizes[i]), row.family, row.sizes[i], p[10]);
        x = t.paint_at(body, x, top + tallest, HAnchor::Left, VAnchor::Bottom).max.x + 10;
      }
      body.add_space(tallest + 4);
    }
  }
  body.add_space(8);

  // Eyebrow: upper case (Cyrillic too) with wide letter spacing.
  StyledText eyebrow = StyledText("Маршрутизация · routing", FontFamily::Jk700, 11, p[14], 1.1f).upper_case();
  eyebrow.show(body);
  body.add_space(10);

  // Wrapped paragraphs in the three alignments.
  const float col_w = (body.available_width() - 24) / 3;
  const float cols_top = body.cursor().y;
  const char* paragraph =
      "Traffic to your home country goes direct; everything else goes through the tunnel. "
      "Трафик домой идёт напрямую.";
  float cols_bottom = cols_top;
  const HAlign aligns[] = {HAlign::Left, HAlign::Center, HAlign::Right};
  for (int i = 0; i < 3; ++i) {
    const float cx = body.cursor().x + static_cast<float>(i) * (col_w + 12);
    Rect col{{cx, cols_top}, {cx + col_w, cols_top + 122}};
    paint.rect_filled(col, 10, p[30]);
    Region c = body.child(col.shrink(10, 10, 10, 10));
    StyledText t(paragraph, FontFamily::Jk400, 13, p[10]);
    t.with_max_width(c.available_width()).aligned(aligns[i]).with_line_height(19).show(c);
    cols_bottom = std::max(cols_bottom, col.max.y);
  }
  body.add_space(cols_bottom - cols_top + 16);

  // Truncation: a long name cut with "…" at 220 points, and one that fits unchanged.
  const float trunc_top = body.cursor().y;
  StyledText long_name("Netherlands — Amsterdam 3 · premium node with a very long name", FontFamily::Jk600, 13, p[9]);
  StyledText short_name("Finland", FontFamily::Jk600, 13, p[9]);
  Rect a = long_name.truncated_at(220).paint_at(body, body.cursor().x, trunc_top, HAnchor::Left, VAnchor::Top);
  paint.rect_stroke(Rect{{a.min.x - 2, a.min.y - 1}, {a.min.x + 222, a.max.y + 1}}, 3, 1, p[15]);
  short_name.truncated_at(220).paint_at(body, body.cursor().x + 250, trunc_top, HAnchor::Left, VAnchor::Top);
  body.add_space(a.height() + 18);

  // The price in the mono faces: U+2009 comes from the fallback chain.
  const float price_top = body.cursor().y;
  StyledText big(price, FontFamily::Mono700, 30, p[8]);
  Rect pr = big.paint_at(body, body.cursor().x, price_top, HAnchor::Left, VAnchor::Top);
  StyledText small(fmt::format("{} / месяц", price), FontFamily::Mono400, 13, p[12]);
  small.paint_at(body, pr.max.x + 16, pr.center().y, HAnchor::Left, VAnchor::Center);

  // Anchors: the centre of a chip, and a label that ends at a guide line.
  const float chip_cx = body.max_rect().max.x - 90, chip_cy = pr.center().y;
  const Rect chip{{chip_cx - 70, chip_cy - 14}, {chip_cx + 70, chip_cy + 14}};
  paint.rect_filled(chip, 14, p[21]);
  StyledText("Подключено", FontFamily::Jk700, 12.5f, p[22]).paint_at(body, chip_cx, chip_cy, HAnchor::Center, VAnchor::Center);
  body.add_space(pr.height() + 16);

  const float guide_x = body.max_rect().max.x - 20;
  const float row_y = body.cursor().y;
  paint.line_segment({guide_x, row_y - 4}, {guide_x, row_y + 24}, 1, p[26]);
  StyledText("ends at the red line", FontFamily::Jk400, 12, p[12])
      .paint_at(body, guide_x, row_y + 10, HAnchor::Right, VAnchor::Center);

  // Status colours and the accent as discs, with a divider above the palette strip.
  float dx = body.cursor().x + 8;
  for (int idx : {0, 20, 23, 26, 34, 35}) {
    paint.circle_filled({dx, row_y + 10}, 8, p[static_cast<std::size_t>(idx)]);
    dx += 24;
  }
  paint.circle_stroke({dx, row_y + 10}, 8, 1.5f, p[0]);
  body.add_space(36);
  paint.line_segment({body.cursor().x, body.cursor().y + 0.5f}, {body.max_rect().max.x, body.cursor().y + 0.5f}, 1, p[17]);
  body.add_space(10);

  const float sw = body.available_width() / 21.0f;
  for (std::size_t i = 0; i < Palette::size; ++i) {
    const float sx = body.cursor().x + static_cast<float>(i % 21) * sw;
    const float sy = body.cursor().y + static_cast<float>(i / 21) * (sw + 2);
    paint.rect_filled(Rect{{sx + 1, sy}, {sx + sw - 1, sy + sw}}, 4, p[i]);
  }
}

}  // namespace tarnwell::gui::specimen
