// The settings file read from any bytes: decoding never crashes, what decodes writes back
// as a file that reads back the same, and the file path (LoadFrom) gives what decode gives.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/config.hpp"
#include "fuzz_support.hpp"

using namespace orva;

namespace {

// One file per process, rewritten for every input, removed with its folder at exit.
struct Scratch {
  Scratch() {
    if (!::mkdtemp(dir)) fuzz::broken("no scratch folder");
    file = std::string(dir) + "/vpn.json";
  }
  ~Scratch() {
    std::remove(file.c_str());
    ::rmdir(dir);
  }
  char dir[32] = "/tmp/orva-fuzz-config-XXXXXX";
  std::string file;
};

const std::string& scratchPath() {
  static Scratch s;
  return s.file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  config::Config c;
  auto st = config::decode(text, c);

  // Whatever was decoded (also next to a type error) is valid UTF-8 and writes back.
  for (const auto& v : {c.Server, c.Username, c.ServerCert}) fuzz::check(fuzz::validUtf8(v), "decoded text is not UTF-8", v);
  auto encoded = config::encode(c);
  config::Config again;
  fuzz::check(config::decode(encoded, again).has_value(), "the file's own text does not decode", encoded);
  fuzz::check(again == c, "the record does not survive its own file", encoded);

  // The same bytes through a real file.
  if (std::FILE* f = std::fopen(scratchPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto loaded = config::LoadFrom(scratchPath());
    fuzz::check(loaded.status.has_value() == st.has_value(), "LoadFrom and decode disagree", text);
    fuzz::check(loaded.config == c, "LoadFrom and decode give different records", text);
  }
  return 0;
}
