/*
 * Pins down the arithmetic behind the sliders without creating a widget: text, stored values, keys
 * and pointer positions. A stored value may lie outside its slider's range, and it is clamped when
 * shown or compared. Key results can also leave the range, so they pass through set_slider before
 * they are kept.
 */
#include "ui/widgets/slider_model.h"

#include <gtest/gtest.h>

namespace quorvel::widgets {
namespace {

TEST(SliderModel, ValueTextShowsTheClampedValue) {
  EXPECT_EQ(value_text(kSize, 9), "11 px");
  EXPECT_EQ(value_text(kTransparency, 150), "100%");
  EXPECT_EQ(value_text(kBlur, 40), "24 px");
  EXPECT_EQ(value_text(kComfortableWidth, 0), "50%");
  EXPECT_EQ(value_text(kComfortableWidth, 75), "75%");
}

TEST(SliderModel, SetSliderClampsAndReportsChanges) {
  SliderValues values{150, 4, 9, 80};
  EXPECT_FALSE(set_slider(values, kTransparency, 100));  // equal after clamping
  // The stored 150 already counts as 100, so asking for 100 is no change and the raw value stays.
  EXPECT_EQ(values.transparency, 150);                   // nothing stored
  EXPECT_TRUE(set_slider(values, kTransparency, 40));
  EXPECT_EQ(values.transparency, 40);
  EXPECT_TRUE(set_slider(values, kBlur, 200));
  EXPECT_EQ(values.blur, 24);
  EXPECT_TRUE(set_slider(values, kSize, 12));
  EXPECT_EQ(values.font_size, 12);
  EXPECT_FALSE(set_slider(values, kComfortableWidth, 80));
}

TEST(SliderModel, Keys) {
  struct Row {
    Slider slider;
    std::uint8_t value;
    SliderKey key;
    bool shift;
    std::uint8_t result;
  };
  // A plain key moves by 1 and shift by 10. In eight bits 4 - 10 would wrap to 250 and 255 + 10 to
  // 9, so the results stop at 0 and 255.
  for (const Row& row : {
           Row{kSize, clamped(kSize, 9), SliderKey::Right, false, 12},  // 9 shows as 11
           Row{kBlur, 4, SliderKey::Left, true, 0},                     // no wrap below 0
           Row{kBlur, 4, SliderKey::Down, false, 3},
           Row{kTransparency, 50, SliderKey::Up, true, 60},
           Row{kComfortableWidth, 70, SliderKey::Home, false, 50},
           Row{kComfortableWidth, 70, SliderKey::End, false, 100},
           Row{kTransparency, 255, SliderKey::Right, true, 255},
       })
    EXPECT_EQ(after_key(row.slider, row.value, row.key, row.shift), row.result);
  // The stored result is then clamped by set_slider.
  SliderValues values;
  // The key gives 110, above this slider's top of 100.
  set_slider(values, kTransparency, after_key(kTransparency, 100, SliderKey::Right, true));
  EXPECT_EQ(values.transparency, 100);
}

TEST(SliderModel, PointerPositions) {
  EXPECT_EQ(value_at(kTransparency, -20, 100, 160), 0);  // left of the rail
  EXPECT_EQ(value_at(kTransparency, 900, 100, 160), 100);
  EXPECT_EQ(value_at(kBlur, 180, 100, 160), 12);  // the middle
  EXPECT_EQ(value_at(kSize, 100, 100, 160), 11);
  EXPECT_EQ(value_at(kComfortableWidth, 260, 100, 160), 100);
  // Sizes run from 11 to 20, so 11 + 0.55 * 9 is 15.95; truncating instead of rounding would give
  // 15.
  EXPECT_EQ(value_at(kSize, 100 + 160 * 0.55f, 100, 160), 16);  // 15.95
}

}  // namespace
}  // namespace quorvel::widgets
