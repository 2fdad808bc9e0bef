// The command-line conventions of trueline, qmxtool, imager-sim and
// mkfirmware: --version prints the project version, a usage error exits with
// kExitUsage whatever CLI11 would return for it, a mistyped subcommand or
// option is answered with the nearest name, and with --json the error is also
// written as a JSON object on standard output.
#pragma once
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "qmx_version.h"

namespace qmxcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitInterrupted = 130;

// Edit distance, for the suggestion.
inline size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The name a mistyped word most likely meant: the only name it begins, else
// the closest one within a third of its length (at least 2 edits); empty when
// nothing is close.
inline std::string Nearest(const std::string& word, const std::vector<std::string>& names) {
  std::string prefixed;
  int prefixes = 0;
  for (const std::string& n : names)
    if (!word.empty() && n.size() > word.size() && n.compare(0, word.size(), word) == 0) {
      prefixed = n;
      ++prefixes;
    }
  if (prefixes == 1) return prefixed;
  std::string best;
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& n : names) {
    const size_t d = Distance(word, n);
    if (d < bestDistance) {
      bestDistance = d;
      best = n;
    }
  }
  return best;
}

// A whole number of at least low, with the bound written as a number a person
// reads (CLI::PositiveNumber prints the limits of a double).
inline CLI::Validator AtLeast(long long low) {
  return CLI::Validator(
      [low](std::string& value) -> std::string {
        size_t used = 0;
        long long n = 0;
        try {
          n = std::stoll(value, &used);
        } catch (const std::exception&) {
          return "must be a whole number, not " + value;
        }
        if (used != value.size()) return "must be a whole number, not " + value;
        if (n < low) return "must be " + std::to_string(low) + " or more, not " + value;
        return {};
      },
      ">=" + std::to_string(low));
}

inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Reports a usage error: "PROGRAM: WHAT" and the pointer to --help on standard
// error; with json also {"error":{"exit":1,"what":WHAT}} on standard output.
inline int UsageError(const std::string& program, const std::string& what, bool json) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the usage.\n", program.c_str(), what.c_str(), program.c_str());
  if (json) {
    std::printf("{\"error\":{\"exit\":%d,\"what\":%s}}\n", kExitUsage, JsonString(what).c_str());
    std::fflush(stdout);
  }
  return kExitUsage;
}

inline bool HasArgument(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") return false;
    if (std::string(argv[i]) == name) return true;
  }
  return false;
}

namespace detail {

inline std::vector<std::string> LongOptions(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options())
    for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
  return names;
}

// The first word that stands where a subcommand goes, when it names none.
inline std::optional<std::string> UnknownSubcommand(CLI::App& app, int argc, char** argv,
                                                    std::vector<std::string>& names) {
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) names.push_back(sub->get_name());
  if (names.empty()) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return std::nullopt;
    if (arg.size() > 1 && arg[0] == '-') {
      if (arg.find('=') != std::string::npos) continue;
      const CLI::Option* o = app.get_option_no_throw(arg);
      if (o != nullptr && o->get_type_size() != 0 && o->get_expected_min() > 0) ++i;  // its value
      continue;
    }
    for (const std::string& n : names)
      if (n == arg) return std::nullopt;
    return arg;
  }
  return std::nullopt;
}

}  // namespace detail

// Parses the command line. Returns nothing when the program goes on, else the
// exit code: 0 after --help or --version, kExitUsage after a usage error
// (reported as UsageError does).
inline std::optional<int> Parse(CLI::App& app, int argc, char** argv, const std::string& program, bool json) {
  std::vector<std::string> subcommands;
  if (const std::optional<std::string> word = detail::UnknownSubcommand(app, argc, argv, subcommands)) {
    if (!HasArgument(argc, argv, "--help") && !HasArgument(argc, argv, "-h")) {
      std::string what = "unknown subcommand '" + *word + "'";
      const std::string near = Nearest(*word, subcommands);
      if (!near.empty()) {
        what += "; did you mean " + near + "?";
      } else {
        what += " (subcommands:";
        for (const std::string& n : subcommands) what += " " + n;
        what += ")";
      }
      return UsageError(program, what, json);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      // Options of the command and of the subcommand given.
      std::vector<std::string> options = detail::LongOptions(app);
      std::vector<std::string> extras = app.remaining(true);
      for (CLI::App* sub : app.get_subcommands()) {
        for (const std::string& n : detail::LongOptions(*sub)) options.push_back(n);
        for (const std::string& x : sub->remaining(true)) extras.push_back(x);
      }
      for (const std::string& x : extras) {
        if (x.size() < 3 || x.compare(0, 2, "--") != 0) continue;
        const std::string near = Nearest(x.substr(0, x.find('=')), options);
        if (!near.empty()) {
          what = "unknown option '" + x + "'; did you mean " + near + "?";
          break;
        }
      }
    }
    return UsageError(program, what, json);
  }
  return std::nullopt;
}

}  // namespace qmxcli
