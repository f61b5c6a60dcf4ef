// What bootkiv-cli and bootkiv-sim ask of CLI11 beyond its own parsing: value
// checks that read decimal digits only (CLI11 itself reads "010" as octal and
// " 80" as 80), and a screen run before parsing that finds a help request and
// any option the command does not know, so that an error never shows what
// follows an unknown option. A "--password..." option that the command does
// not know is told apart: whatever follows it may be the password itself.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/strutil.h"

namespace args {

// Decimal digits only (no sign, blanks or base prefix), from lowest to highest.
bool ReadDecimal(const std::string& text, uint64_t lowest, uint64_t highest, uint64_t* value);

// A check for an option of decimal digits from lowest to highest. The error
// says "must be WHAT from LOWEST to HIGHEST", with the value after it when
// showValue (CLI11 puts the option's name in front).
CLI::Validator DecimalCheck(uint64_t lowest, uint64_t highest, const std::string& what = "a number",
                            bool showValue = true);

// A check that refuses a value that good() rejects with "needs WHAT" (no value
// shown).
CLI::Validator Needs(const std::string& what, std::function<bool(const std::string&)> good);

// A check that refuses an empty value with "needs WHAT".
CLI::Validator NotEmpty(const std::string& what);

struct Screened {
  enum Kind { kGood, kHelp, kPassword, kUnknown, kNoValue, kFlagValue } kind = kGood;
  std::string option;  // kUnknown: the option up to its '='; kNoValue, kFlagValue: the option
  // The refusal, for kPassword, kUnknown, kNoValue and kFlagValue.
  std::string Error() const;
};

// Reads args (in order, without the program's name) as app will: a known
// option that takes a value and has no "=VALUE" consumes the next argument;
// "--" ends the options; a lone "-" and "-<digit>..." are values. Stops at the
// first --help/-h when helpStops, else reads on past it; stops at the first
// option that app does not know (single-dash groups such as "-hx" included)
// at "--opt=" with nothing after the '=' (which CLI11 would fill with the
// next argument) and at "--flag=..." (CLI11 would read "--verbose=" as on,
// "--help=0" as no help). Before all that, any argument that begins with "--password" and names no
// option of app is kPassword, even where it would be a value or follow "--".
Screened Screen(const CLI::App& app, const std::vector<std::string>& args, bool helpStops);

// text broken into lines of at most width at its blanks, for an option's
// description (CLI11 indents each line under the first).
std::string Wrap(const std::string& text, size_t width);

// Gives app's help the usage line "Usage: USAGE" at its top (CLI11's own has
// no room for alternatives such as "SLOT | --program NAME"), then its
// description, and the options' descriptions in a column of nameWidth.
void SetUsage(CLI::App& app, const std::string& usage, size_t nameWidth);

// The reversed copy that CLI::App::parse(std::vector<std::string>&) takes.
std::vector<std::string> ForParse(std::vector<std::string> args);

// Screen (stopping at --help) then app's parse: empty when the arguments are
// good, *help telling whether help was asked for (then nothing was parsed);
// otherwise the refusal.
std::string ScreenAndParse(CLI::App& app, const std::vector<std::string>& args, bool* help);

// ScreenAndParse of a command's argc/argv: when help was asked for, *helpText
// is app's help (and nothing was parsed).
std::string ParseCommand(CLI::App& app, int argc, char** argv, std::string* helpText);

// The refusal of a password on the command line.

inline constexpr char kNoPasswordArgument[] =
    "the password is not taken on the command line; put it into a file for --password-file";

inline bool ReadDecimal(const std::string& text, uint64_t lowest, uint64_t highest, uint64_t* value) {
  return decimalFromString(text, lowest, highest, value);
}

inline CLI::Validator DecimalCheck(uint64_t lowest, uint64_t highest, const std::string& what, bool showValue) {
  const std::string range = std::to_string(lowest) + "-" + std::to_string(highest);
  return CLI::Validator(
      [=](std::string& text) {
        uint64_t v = 0;
        if (ReadDecimal(text, lowest, highest, &v)) return std::string();
        std::string error = "must be " + what + " from " + std::to_string(lowest) + " to " + std::to_string(highest);
        if (showValue) error += ", not '" + text + "'";
        return error;
      },
      range);
}

inline CLI::Validator Needs(const std::string& what, std::function<bool(const std::string&)> good) {
  return CLI::Validator([=](std::string& text) { return good(text) ? std::string() : "needs " + what; }, "");
}

inline CLI::Validator NotEmpty(const std::string& what) {
  return Needs(what, [](const std::string& text) { return !text.empty(); });
}

namespace detail {

inline bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// The option of app that a "--name" or "-n" argument names; null when none.
inline const CLI::Option* Known(const CLI::App& app, const std::string& name) { return app.get_option_no_throw(name); }

// A "--password..." argument that names no option of app, wherever it
// stands: as another option's value it is as likely to hold the password.
inline bool UnknownPassword(const CLI::App& app, const std::string& a) {
  return a.compare(0, 10, "--password") == 0 && !Known(app, a.substr(0, a.find('=')));
}

}  // namespace detail

inline std::string Screened::Error() const {
  if (kind == kPassword) return kNoPasswordArgument;
  if (kind == kUnknown) return "unknown option '" + option + "'";
  if (kind == kNoValue) return option + ": needs a value after '='";
  if (kind == kFlagValue) return option + ": takes no value";
  return std::string();
}

inline Screened Screen(const CLI::App& app, const std::vector<std::string>& args, bool helpStops) {
  Screened s;
  for (const std::string& a : args)
    if (detail::UnknownPassword(app, a)) return {Screened::kPassword, std::string()};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (detail::IsHelp(a)) {
      if (helpStops) return {Screened::kHelp, a};
      s.kind = Screened::kHelp;
      continue;
    }
    const bool isLong = a.size() > 2 && a.compare(0, 2, "--") == 0;
    const bool isShort = !isLong && a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
    if (!isLong && !isShort) continue;  // a value or a positional argument
    const size_t equals = a.find('=');
    const std::string name = isLong ? a.substr(0, equals) : a;
    const CLI::Option* option = isShort && a.size() > 2 ? nullptr : detail::Known(app, name);
    if (!option) return {Screened::kUnknown, name};
    if (option->get_items_expected_min() > 0) {
      if (equals == std::string::npos)
        ++i;
      else if (equals + 1 == a.size())
        return {Screened::kNoValue, name};
    } else if (equals != std::string::npos) {
      return {Screened::kFlagValue, name};
    }
  }
  return s;
}

inline std::string Wrap(const std::string& text, size_t width) {
  std::string out;
  size_t lineStart = 0;  // in out
  size_t at = 0;
  while (at < text.size()) {
    const size_t blank = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, blank - at);
    if (out.size() > lineStart && out.size() - lineStart + 1 + word.size() > width) {
      out += '\n';
      lineStart = out.size();
    } else if (out.size() > lineStart) {
      out += ' ';
    }
    out += word;
    at = blank + 1;
  }
  return out;
}

namespace detail {

class UsageFormatter : public CLI::Formatter {
 public:
  explicit UsageFormatter(std::string usage) : usage_(std::move(usage)) {}
  // The usage line first, then what the command does.
  std::string make_description(const CLI::App* app) const override {
    return "Usage: " + usage_ + "\n\n" + app->get_description();
  }
  std::string make_usage(const CLI::App*, std::string) const override { return std::string(); }

 private:
  std::string usage_;
};

}  // namespace detail

inline void SetUsage(CLI::App& app, const std::string& usage, size_t nameWidth) {
  auto formatter = std::make_shared<detail::UsageFormatter>(usage);
  formatter->column_width(nameWidth);
  app.formatter(formatter);
}

inline std::vector<std::string> ForParse(std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());
  return args;
}

inline std::string ScreenAndParse(CLI::App& app, const std::vector<std::string>& args, bool* help) {
  const Screened screened = Screen(app, args, true);
  *help = screened.kind == Screened::kHelp;
  if (*help) return std::string();
  if (screened.kind != Screened::kGood) return screened.Error();
  try {
    std::vector<std::string> reversed = ForParse(args);
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return e.what();
  }
  return std::string();
}

inline std::string ParseCommand(CLI::App& app, int argc, char** argv, std::string* helpText) {
  bool help = false;
  const std::string error = ScreenAndParse(app, std::vector<std::string>(argv, argv + argc), &help);
  if (help) *helpText = app.help();
  return error;
}

}  // namespace args
