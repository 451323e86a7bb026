#include "config/config.hpp"

#include <nlohmann/json.hpp>

#include "common/json_decode.hpp"
#include "config/clean_path.hpp"
#include "config/file_io.hpp"
#include "http/json_reply.hpp"

namespace orva::config {
namespace {

// A JSON string literal, escaped as every JSON text of the product is (which includes
// '<', '>' and '&' as \u003c, \u003e and \u0026).
std::string quoted(const std::string& s) { return http::encodeJSON(nlohmann::ordered_json(s)); }

}  // namespace

const std::string& defaultPath() {
  static const std::string path = pathIn(fileio::configDirFromEnv());
  return path;
}

namespace {
// Fixes the path while the program starts, before anything can change the environment.
[[maybe_unused]] const bool gPathFixed = !defaultPath().empty();
}  // namespace

std::string pathIn(std::string_view configDir) {
#ifdef _WIN32
  constexpr bool windowsRules = true;
#else
  constexpr bool windowsRules = false;
#endif
  return joinPath(configDir, "orva", "vpn.json", windowsRules);
}

std::string encode(const Config& c) {
  std::string out = "{\n";
  out += "  \"server\": " + quoted(c.Server) + ",\n";
  out += "  \"username\": " + quoted(c.Username);
  if (!c.ServerCert.empty()) out += ",\n  \"serverCert\": " + quoted(c.ServerCert);
  out += "\n}\n";
  return out;
}

Status decode(std::string_view text, Config& c) {
  return json::decodeInto(text,
                          {
                              {"server", &c.Server},
                              {"username", &c.Username},
                              {"serverCert", &c.ServerCert},
                          },
                          json::Strict{.wholeText = true, .objectOnly = true});
}

Loaded LoadFrom(const std::string& path) {
  auto text = fileio::readFile(path);
  if (!text) return {Config{}, fail(text.error())};
  Loaded out;
  if (!*text) return out;  // not there: not configured
  out.status = decode(**text, out.config);
  return out;
}

Status SaveTo(const std::string& path, const Config& c) {
  const std::filesystem::path folder = fileio::toPath(path).parent_path();
  if (!folder.empty()) {
    if (auto made = fileio::makeDirs(fileio::fromPath(folder)); !made) return made;
  }
  return fileio::replaceFile(path, encode(c));
}

Loaded Load() { return LoadFrom(defaultPath()); }
Status Save(const Config& c) { return SaveTo(defaultPath(), c); }

}  // namespace orva::config
