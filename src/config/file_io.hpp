// The file layer under the settings file, one implementation per platform. Its error
// texts name the operation and the path and give the system's message
// ("open /home/ana/.config/orva/vpn.json: permission denied").
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace orva::config::fileio {

// The user's configuration folder as the environment gives it right now, or "" when
// there is none. Windows: AppData. Linux: XDG_CONFIG_HOME, else HOME + "/.config".
std::string configDirFromEnv();

// UTF-8 text to a path of the platform's own encoding, and back.
std::filesystem::path toPath(std::string_view utf8);
std::string fromPath(const std::filesystem::path& p);

// The whole content of a file, or nothing when the file (or its folder) does not exist.
Result<std::optional<std::string>> readFile(const std::string& path);

// Creates a folder and every missing parent, owner-only (0700) where the platform has
// permission bits. An existing folder is fine; an existing file of that name is not.
Status makeDirs(const std::string& dir);

// The steps of replaceFile, named for fault injection in tests.
enum class Step { Create, Write, Flush, Rename };
// Called before each step with the temporary file's path; an error it returns is taken
// as that step's failure (and the step itself is not done).
using FaultHook = std::function<Status(Step, const std::string& tempPath)>;

// Replaces the file at path with data, atomically: a new temporary file in the same
// folder (owner read and write only), written, flushed to the disk, then renamed over
// path. On any failure the temporary file is removed and path is left as it was. The
// folder must exist.
Status replaceFile(const std::string& path, std::string_view data, const FaultHook& fault = {});

}  // namespace orva::config::fileio
