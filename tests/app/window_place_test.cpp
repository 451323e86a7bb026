// Where the window goes on screens larger and smaller than it: half the room left,
// rounded down, negative when the screen is the smaller.
#include "app/window_place.hpp"

#include <gtest/gtest.h>

namespace orva::app {
namespace {

TEST(WindowPlace, CentresAndRoundsDown) {
  struct Case {
    int screen, window, want;
  };
  const Case cases[] = {
      {1920, 480, 720}, {1080, 860, 110}, {1024, 860, 82},  // ordinary screens
      {481, 480, 0},    {480, 480, 0},                      // one pixel of room, none
      {479, 480, -1},   {401, 480, -40}, {400, 480, -40},   // smaller: down, not towards zero
      {768, 860, -46},  {0, 860, -430},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(centredOffset(c.screen, c.window), c.want) << c.screen << " - " << c.window;
  }
}

}  // namespace
}  // namespace orva::app
