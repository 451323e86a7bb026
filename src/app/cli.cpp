// The command line: role words first, then the desktop client's flags.
//
// The flag rules are the familiar ones of single-dash/double-dash boolean flags: "-serve",
// "--serve", "-serve=false"; parsing stops at the first non-flag; "--" ends the flags; h and
// help print the usage. The order of the checks below matters, because it decides which
// complaint an odd argument gets (a malformed argument is reported before an unknown name,
// and an unknown name before its value is looked at).
#include "app/cli.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#ifndef ORVA_VERSION
#error "ORVA_VERSION must be set by the build"
#endif

namespace orva::app {

namespace {

constexpr std::string_view kProgramName = "orva-vpn-gui";
constexpr std::string_view kServeName = "serve";
constexpr std::string_view kServeUsage = "serve the UI and print its URL without opening a window";

// The accepted boolean spellings; anything else is not a boolean.
std::optional<bool> parseBool(std::string_view s) {
  static constexpr std::array<std::string_view, 6> yes = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> no = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto w : yes) {
    if (s == w) return true;
  }
  for (auto w : no) {
    if (s == w) return false;
  }
  return std::nullopt;
}

// Decodes one UTF-8 sequence at s[i]. Any malformed sequence (bad lead byte, bad continuation,
// overlong form, surrogate, beyond U+10FFFF, truncated) yields nullopt and counts as one byte.
std::optional<char32_t> decodeRune(std::string_view s, std::size_t i, std::size_t& width) {
  width = 1;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return static_cast<char32_t>(b0);
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t r = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    r = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    r = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    r = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return std::nullopt;
  }
  if (i + n > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : static_cast<unsigned char>(0x80);
    const unsigned char max = k == 1 ? hi : static_cast<unsigned char>(0xBF);
    if (b < min || b > max) return std::nullopt;
    r = (r << 6) | (b & 0x3Fu);
  }
  width = n;
  return r;
}

// Code points shown escaped in a quoted value: controls, separators and spaces other than
// the plain space, format characters, private use and noncharacters.
bool isPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range hidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x8E2, 0x8E2},     {0x1680, 0x1680},
      {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},
      {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
      {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  for (const auto& h : hidden) {
    if (r >= h.lo && r <= h.hi) return false;
  }
  // The last two code points of every plane are noncharacters.
  return (r & 0xFFFEu) != 0xFFFEu;
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xFu];
}

// The value as a double-quoted string literal with backslash escapes, so that an empty or
// odd value is still visible in the message.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t width = 1;
    const auto rune = decodeRune(s, i, width);
    if (!rune) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t r = *rune;
    if (r == U'"' || r == U'\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(s.substr(i, width));
    } else {
      switch (r) {
        case U'\a': out += "\\a"; break;
        case U'\b': out += "\\b"; break;
        case U'\f': out += "\\f"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, static_cast<std::uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, static_cast<std::uint32_t>(r), 4);
          } else {
            out += "\\U";
            appendHex(out, static_cast<std::uint32_t>(r), 8);
          }
      }
    }
    i += width;
  }
  out += '"';
  return out;
}

void writeUsage(const std::vector<std::string>& args, std::ostream& err) {
  const std::string_view program = args.empty() ? std::string_view{} : std::string_view{args[0]};
  err << "Usage of " << program << ":\n"
      << "  -" << kServeName << "\n"
      << "    \t" << kServeUsage << "\n";
}

enum class Step { Flag, Stop, Help, Fail };

struct Parser {
  const std::vector<std::string>& args;
  std::ostream& err;
  std::size_t next = 1;
  bool serve = false;

  Step fail(std::string_view message) {
    err << message << "\n";
    writeUsage(args, err);
    return Step::Fail;
  }

  // Looks at args[next]: consumes it when it is a flag (or "--"), and says what to do next.
  Step one() {
    if (next >= args.size()) return Step::Stop;
    const std::string_view s = args[next];
    if (s.size() < 2 || s[0] != '-') return Step::Stop;  // a non-flag, or a lone "-"
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is dropped
        ++next;
        return Step::Stop;
      }
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(std::string("bad flag syntax: ").append(s));
    }
    ++next;

    // "name=value"; the equals sign cannot be the first character of the name.
    bool hasValue = false;
    std::string_view value;
    if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    if (name != kServeName) {
      if (name == "help" || name == "h") {
        writeUsage(args, err);
        return Step::Help;
      }
      return fail(std::string("flag provided but not defined: -").append(name));
    }

    if (!hasValue) {
      serve = true;  // a boolean flag never takes the next argument
      return Step::Flag;
    }
    const auto b = parseBool(value);
    if (!b) {
      return fail(std::string("invalid boolean value ")
                      .append(quote(value))
                      .append(" for -")
                      .append(name)
                      .append(": parse error"));
    }
    serve = *b;
    return Step::Flag;
  }
};

}  // namespace

Role roleOf(const std::vector<std::string>& args) {
  if (args.size() < 2) return Role::Desktop;
  const std::string& word = args[1];
  if (word == "-v" || word == "version" || word == "--version") return Role::Version;
  if (word == "service") return Role::Service;
  if (word == "install-service") return Role::InstallService;
  if (word == "uninstall-service") return Role::UninstallService;
  return Role::Desktop;
}

FlagOutcome parseDesktopFlags(const std::vector<std::string>& args, std::ostream& err) {
  Parser p{args, err};
  FlagOutcome out;
  for (;;) {
    const Step step = p.one();
    if (step == Step::Flag) continue;
    if (step == Step::Help) {
      out.exit = true;
      out.exitCode = 0;
    } else if (step == Step::Fail) {
      out.exit = true;
      out.exitCode = 2;
    }
    break;
  }
  out.serve = p.serve;
  return out;
}

std::string versionLine() { return std::string(kProgramName) + " " + ORVA_VERSION; }

}  // namespace orva::app
