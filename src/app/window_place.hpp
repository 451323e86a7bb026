// Where the desktop window goes: both builds centre it on the primary screen the same way.
#pragma once

namespace orva::app {

inline constexpr int kWindowWidth = 480;
inline constexpr int kWindowHeight = 860;
inline constexpr const char* kWindowTitle = "Lanestrider \u00b7 Orva Cairn";

// The window's first pixel along one axis: half of the room left on the screen, rounded
// down, so a screen smaller than the window gives a negative offset (-79 / 2 is -40, not
// the -39 that integer division would give).
constexpr int centredOffset(int screen, int window) {
  int room = screen - window;
  return room >= 0 ? room / 2 : -((-room + 1) / 2);
}

}  // namespace orva::app
