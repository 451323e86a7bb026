// Options validation: never crashes, and what it lets through makes an openconnect
// command line that keeps every value in one argument, on both platforms' terms.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include "common/json_decode.hpp"
#include "fuzz_support.hpp"
#include "vpn/args.hpp"
#include "vpn/options.hpp"

using namespace orva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  vpn::Options o;
  o.Server = in.ConsumeRandomLengthString(300);
  o.Username = in.ConsumeRandomLengthString(300);
  o.ServerCert = in.ConsumeRandomLengthString(120);
  o.OTP = in.ConsumeRandomLengthString(16);
  o.Password = in.ConsumeRemainingBytesAsString();

  auto server = vpn::ValidateServer(o.Server);
  auto user = vpn::ValidateUsername(o.Username);
  auto pin = vpn::ValidateServerCert(o.ServerCert);
  (void)vpn::validHostName(o.Server);
  auto all = o.Validate();
  // Validate is the three checks in order.
  Status first = !server ? server : !user ? user : pin;
  fuzz::check(all.has_value() == first.has_value(), "Validate disagrees with its parts");
  if (!all) {
    fuzz::check(all.error().message() == first.error().message(), "Validate reports another error");
    fuzz::check(!all.error().message().empty(), "an error without a message");
  }

  if (all) {
    // A valid server can never be taken for an option, and no value may carry a line break
    // or NUL into the command line.
    fuzz::check(!o.Server.starts_with("-"), "a server that reads as an option", o.Server);
    for (const auto& v : {o.Server, o.Username, o.ServerCert}) {
      fuzz::check(v.find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos,
                  "a control character in a valid value", v);
    }
    auto args = vpn::OpenconnectArgs(o, vpn::kInterfaceName);
    fuzz::check(args.back() == o.Server && args[args.size() - 2] == "--", "the server is not last after --");
  }

  // The wire record: whatever the strings, valid UTF-8 ones come back unchanged.
  if (fuzz::validUtf8(o.Server) && fuzz::validUtf8(o.Username) && fuzz::validUtf8(o.ServerCert) &&
      fuzz::validUtf8(o.OTP) && fuzz::validUtf8(o.Password)) {
    auto text = vpn::toJSON(o).dump();
    vpn::Options back;
    auto st = json::decodeOptions(text, back);
    fuzz::check(st.has_value(), "the record's own text does not decode", text);
    fuzz::check(back.Server == o.Server && back.Username == o.Username && back.Password == o.Password &&
                    back.OTP == o.OTP && back.ServerCert == o.ServerCert,
                "the record does not survive its own text", text);
  }
  return 0;
}
