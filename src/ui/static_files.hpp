// The page's files, built into the executable from the web folder.
#pragma once

#include <span>
#include <string_view>

namespace orva::ui {

struct StaticFile {
  std::string_view name;  // "index.html", "app.js", ...
  std::string_view body;
};

std::span<const StaticFile> staticFiles();

}  // namespace orva::ui
