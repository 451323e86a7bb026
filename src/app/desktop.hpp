// The desktop client: the UI server on a loopback port, shown in a window of our own,
// or in the default browser, or (with --serve) only announced on standard error.
#pragma once

#include <string>

#include "common/error.hpp"

namespace orva::app {

// Runs the desktop role; returns the exit code (fatal errors end the process).
int runDesktop(bool serve);

// Readies the main thread for the window before the desktop role does anything else
// (Windows: COM as a single-threaded apartment, which the web view needs).
void prepareMainThread();

// Shows the page until the window is closed; returns an error when no window could be
// made, so the caller can fall back to the browser.
Status showWindow(const std::string& address);

// Opens the address with the user's default browser; does not wait, ignores failures.
void openBrowser(const std::string& address);

// "WebView2 runtime not found; ..." on Windows, "web view not available; ..." on Linux.
const char* fallbackLine();

}  // namespace orva::app
