/*
 * Paints the home screen's bandwidth card: two mirrored columns, download on the left and upload
 * on the right, separated by a thin line. The card function packs each direction's rate and usage
 * totals into a Column, and one shared routine draws both, so a layout change there affects the
 * two sides alike. Within a column the texts are placed by baselines worked out from a common top,
 * and widths are measured before painting so that neighbouring texts don't overlap. The fixed
 * offsets and the card height have to be changed together.
 */
#include "tarnwell/gui/screens/bandwidth_card.h"

#include <algorithm>
#include <string>

#include "i18n/i18n.h"
#include "tarnwell/gui/screens/home_parts.h"
#include "tarnwell/gui/screens/home_view.h"
#include "tarnwell/gui/styled_text.h"
#include "tarnwell/gui/theme.h"
#include "tarnwell/gui/widgets/icons.h"
#include "tarnwell/gui/widgets/painters.h"

namespace tarnwell::gui::screens::home {

namespace {

struct Column {
  const char* icon;
  const char* label_key;
  // Index into the palette, used for the icon and the label.
  std::size_t accent;
  // The rate in Mbps that lit_segments is given as the top of the meter's scale.
  double full_scale_mbps;
  bool meter_left;  // the meter hugs the column's left edge (download) or its right one
  std::uint64_t rate;
  std::uint64_t today, month, total;
};

void paint_at_baseline(const Region& region, const StyledText& t, float x, float baseline, HAnchor h) {
  t.paint_at(region, x, top_for_baseline(region.ctx(), t, baseline), h, VAnchor::Top);
}

// Segments are stacked from the bottom up, so the first lit ones are the lowest. n segments have n
// - 1 gaps between them, which is why the height is reduced by that many gaps before it is
// divided.
void meter(const Region& region, float left, float top, float bottom, int lit) {
  const float s = ui_scale();
  const Painter& painter = region.painter();
  const float gap = 3 * s;
  const float h = (bottom - top - (meter_segments - 1) * gap) / meter_segments;
  const float glow = std::min(std::round(6 * s), 255.0f);
  for (int i = 0; i < meter_segments; ++i) {
    const float seg_bottom = bottom - static_cast<float>(i) * (h + gap);
    const Rect seg{{left, seg_bottom - h}, {left + 8 * s, seg_bottom}};
    if (i < lit) {
      const Color32 c = segment_color(i);
      // The glow is painted first so that the sharp segment lies on top of its own blur.
      painter.rect_blurred(seg, 2, glow, Color32::unmultiplied(c.r, c.g, c.b, 136));
      painter.rect_filled(seg, 2, c);
    } else {
      painter.rect_filled(seg, 2, Color32::premultiplied(1, 16, 8, 20));
    }
  }
}

void column(const Region& region, const Column& col, float cl, float cr, float ct, float cb, bool connected,
            i18n::Lang lang) {
  const float s = ui_scale();
  const Palette& p = palette();
  const Color32 accent = p[col.accent];
  // The text keeps 28 units from the side with the meter and 22 from the other. The meter takes
  // units 6 to 14 from its edge, which leaves 14 between it and the text.
  const float tl = col.meter_left ? cl + 28 * s : cl + 22 * s;
  const float tr = col.meter_left ? cr - 22 * s : cr - 28 * s;
  const float y = ct + 16 * s;

  const float meter_x = col.meter_left ? cl + 6 * s : cr - 14 * s;
  meter(region, meter_x, ct + 16 * s, cb - 16 * s, lit_segments(col.rate, col.full_scale_mbps, connected));

  widgets::icon(region, col.icon, Rect::from_min_size({tl, y}, {14 * s, 14 * s}), accent);
  const float label_size = 11 * s;
  // In a narrow column the texts on the left end in an ellipsis before what stands right of them.
  StyledText(std::string(i18n::tr(lang, col.label_key)), FontFamily::Jk800, label_size, accent, 0.12f * label_size)
      .upper_case()
      .truncated_at(std::max(tr - (tl + 21 * s), 1.0f))
      .paint_at(region, tl + 21 * s, y + 7 * s, HAnchor::Left, VAnchor::Center);

  const float speed_size = 30 * s;
  const StyledText value(connected ? format_mbps(col.rate) : std::string("\xE2\x80\x94"), FontFamily::Mono700,
                         speed_size, p[8], -0.025f * speed_size);
  const float speed_baseline = y + 28 * s + 24 * s;
  // The number's width varies with the rate, so it is measured to put the unit 5 units after it on
  // the same baseline.
  const float value_width = value.lay_out(region.ctx())->size().x;
  paint_at_baseline(region, value, tl, speed_baseline, HAnchor::Left);
  paint_at_baseline(region, StyledText(std::string(i18n::tr(lang, "unit_mbps")), FontFamily::Jk600, 12 * s, p[14]),
                    tl + value_width + 5 * s, speed_baseline, HAnchor::Left);

  // Top of the usage rows. At scale 1 with ct at 0, y is 16, the speed baseline 68 and b 90, so
  // the three rows have their baselines at 103, 128 and 153.
  const float b = y + 28 * s + 30 * s + 14 * s + 2;
  const char* labels[3] = {"home_bandwidth_today", "home_bandwidth_month", "home_bandwidth_total_label"};
  const std::uint64_t values[3] = {col.today, col.month, col.total};
  const StyledText unit(std::string(i18n::tr(lang, "unit_gb")), FontFamily::Jk600, 10 * s, p[14]);
  const float unit_width = unit.lay_out(region.ctx())->size().x;
  for (int k = 0; k < 3; ++k) {
    const float baseline = b + 13 * s + static_cast<float>(k) * 25 * s;
    const float label_size_k = 10 * s;
    paint_at_baseline(region, unit, tr, baseline, HAnchor::Right);
    const float value_size = 13 * s;
    const StyledText amount(format_gb(values[k]), FontFamily::Mono700, value_size, p[11], -0.01f * value_size);
    // Each row is built from the right: the unit ends at tr, the amount ends 3 units before the
    // unit, and the label gets what is left less 6 units. The label's limit is held at 1 or more
    // because a narrow column could make it negative.
    const float amount_left = tr - unit_width - 3 * s - amount.lay_out(region.ctx())->size().x;
    paint_at_baseline(region, amount, tr - unit_width - 3 * s, baseline, HAnchor::Right);
    paint_at_baseline(region,
                      StyledText(std::string(i18n::tr(lang, labels[k])), FontFamily::Jk700, label_size_k, p[14],
                                 0.1f * label_size_k)
                          .upper_case()
                          .truncated_at(std::max(amount_left - 6 * s - tl, 1.0f)),
                      tl, baseline, HAnchor::Left);
  }
}

}  // namespace

// Follows from the offsets in column: at scale 1 it is 173, which leaves 20 below the last row's
// baseline at 153.
float bandwidth_card_height() { return 171 * ui_scale() + 2; }

void bandwidth_card(const Region& region, const Rect& rect, bool connected, std::uint64_t download_rate,
                    std::uint64_t upload_rate, const UsageShown& usage, i18n::Lang lang) {
  const float s = ui_scale();
  const Palette& p = palette();
  widgets::card(region.painter(), rect, 18 * s);
  const float mid = rect.center().x;
  region.painter().rect_filled(Rect{{mid - 0.5f, rect.min.y + 14 * s}, {mid + 0.5f, rect.max.y - 14 * s}}, 0, p[17]);

  const float height = bandwidth_card_height();
  // The contents keep their own height and are centred in the given rect, while the card and the
  // dividing line follow the rect itself. At scale 1 a rect 193 high puts ct 10 below its top.
  const float ct = rect.center().y - height / 2, cb = ct + height;
  // The values are matched to the fields of Column by position, so a reordered field has to be
  // moved here and in the upload column too.
  const Column down{"arrow-down", "home_bandwidth_download", 0, 100, true,
                    download_rate, usage.today_down, usage.month_down, usage.total_down};
  const Column up{"arrow-up", "home_bandwidth_upload", 3, 30, false,
                  upload_rate, usage.today_up, usage.month_up, usage.total_up};
  column(region, down, rect.min.x, mid, ct, cb, connected, lang);
  column(region, up, mid, rect.max.x, ct, cb, connected, lang);
}

}  // namespace tarnwell::gui::screens::home
