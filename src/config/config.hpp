// The user's connection defaults: one small JSON file per user, "vpn.json" in the folder
// "orva" of the user's configuration folder. The password is never in it.
//
// The file is read afresh at every use and nothing is cached. Saving replaces the file
// atomically (a temporary file in the same folder, flushed, then renamed over the old
// one), so a failed or interrupted save leaves the previous file as it was, and a load
// running during a save sees either the old or the new file, never a torn one.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orva::config {

struct Config {
  std::string Server;      // "server"
  std::string Username;    // "username"
  std::string ServerCert;  // "serverCert", written only when not empty

  bool operator==(const Config&) const = default;
};

// What Load gives: the record and the outcome. On a decoding error the record holds the
// members decoded before the decoder stopped (for malformed JSON: none); on any other
// error it is empty. A missing file is an empty record and no error.
struct Loaded {
  Config config;
  Status status;
};

// The settings file's path, fixed when the process starts (later changes of the
// environment are not seen). Windows: %AppData%\orva\vpn.json; Linux:
// $XDG_CONFIG_HOME/orva/vpn.json, else $HOME/.config/orva/vpn.json; with no such folder
// set, orva/vpn.json under the current directory at the time of each read or write.
const std::string& defaultPath();

// The path for a configuration folder as given ("" stands for the current directory):
// the folder, "orva" and "vpn.json" joined with the system's separator and normalised.
std::string pathIn(std::string_view configDir);

Loaded Load();
Status Save(const Config& c);

// The same for an explicit path.
Loaded LoadFrom(const std::string& path);
Status SaveTo(const std::string& path, const Config& c);

// The file's exact text for a record: two-space indent, "server", "username" and (when
// set) "serverCert", one space after each colon, line feeds only, "}\n" at the end.
std::string encode(const Config& c);

// Reads a whole file's text by the file's rules. On a type error the other members are
// still filled in; on malformed JSON nothing is.
Status decode(std::string_view text, Config& c);

}  // namespace orva::config
