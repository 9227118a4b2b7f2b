// The command line: the long options, unambiguous prefixes, --opt=value,
// negative numbers as values, help.
#include "launcher/command_line.hpp"

#include <array>
#include <string_view>

#include "common/ascii.hpp"
#include "common/constants.hpp"
#include "common/scanner.hpp"

namespace {

enum class OptionId { Port, NoOpen, DataDir, IdleTimeout, Quit, Version, Help };

struct OptionSpec {
  std::string_view name;
  OptionId id;
  bool takes_value;
  std::string_view metavar;
};

constexpr std::array<OptionSpec, 7> OPTIONS{{
    {"--help", OptionId::Help, false, ""},
    {"--version", OptionId::Version, false, ""},
    {"--quit", OptionId::Quit, false, ""},
    {"--port", OptionId::Port, true, "PORT"},
    {"--no-open", OptionId::NoOpen, false, ""},
    {"--data-dir", OptionId::DataDir, true, "DATA_DIR"},
    {"--idle-timeout", OptionId::IdleTimeout, true, "IDLE_TIMEOUT"},
}};

constexpr long long HIGHEST_FIRST_PORT = 65527;  // leaves room for the seven after it

std::string usage(const std::string& program) {
  return "usage: " + program +
         " [-h] [--version] [--port PORT] [--no-open] [--data-dir DATA_DIR]"
         " [--idle-timeout IDLE_TIMEOUT] [--quit]\n";
}

std::string help(const std::string& program) {
  return usage(program) + "\n" + APP_NAME +
         "\n\n"
         "options:\n"
         "  -h, --help            show this help message and exit\n"
         "  --version             show the version and exit\n"
         "  --port PORT           first loopback port to try (default 8765; 0 lets the system "
         "choose)\n"
         "  --no-open             do not open the browser\n"
         "  --data-dir DATA_DIR   data directory (default: the per-user application folder)\n"
         "  --idle-timeout IDLE_TIMEOUT\n"
         "                        seconds without console activity before the host stops "
         "(default 150; 0: never)\n"
         "  --quit                ask the running instance of the data directory to end, and "
         "wait until it has\n";
}

// "-5", "-.5", "-1.5": words that read as negative numbers, never as options.
bool looks_like_negative_number(std::string_view text) {
  Scanner scan(text);
  if (text.size() < 2 || !scan.take('-')) return false;
  scan.digits();
  if (scan.take('.') && scan.digits().empty()) return false;
  return scan.done();
}

// The options a name selects: the exact one, else every one it begins.
std::vector<const OptionSpec*> options_named(std::string_view name) {
  std::vector<const OptionSpec*> found;
  for (const auto& option : OPTIONS) {
    if (option.name == name) return {&option};
    if (option.name.starts_with(name)) found.push_back(&option);
  }
  return found;
}

// Whether a word after an option that wants a value is that value: plain
// words, "-", negative numbers, and words with a blank that name no option.
bool taken_as_value(std::string_view word) {
  if (!word.starts_with('-') || word == "-") return true;
  if (word == "-h") return false;
  if (word.starts_with("--") && !options_named(word.substr(0, word.find('='))).empty()) {
    return false;
  }
  return looks_like_negative_number(word) || word.find(' ') != std::string_view::npos;
}

}  // namespace

ParseResult parse_command_line(const std::string& program, const std::vector<std::string>& args) {
  ParseResult result;
  LaunchOptions options;
  auto fail = [&](const std::string& message) {
    result.exit_status = 2;
    result.err = usage(program) + program + ": error: " + message + "\n";
    return result;
  };

  // Words that are neither options nor their values are reported together
  // at the end, so a help option anywhere still wins.
  std::vector<std::string> extras;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h") {
      result.out = help(program);
      return result;
    }
    if (arg == "--") {
      extras.insert(extras.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (!arg.starts_with("--")) {
      extras.push_back(arg);
      continue;
    }
    std::size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string::npos) inline_value = arg.substr(eq + 1);

    std::vector<const OptionSpec*> candidates = options_named(name);
    if (candidates.size() > 1) {
      std::string list;
      for (const OptionSpec* c : candidates)
        list += (list.empty() ? "" : ", ") + std::string(c->name);
      return fail("ambiguous option: " + name + " could match " + list);
    }
    if (candidates.empty()) {
      extras.push_back(arg);
      continue;
    }
    const OptionSpec* match = candidates.front();

    if (match->id == OptionId::Help) {
      if (inline_value)
        return fail("argument -h/--help: ignored explicit argument '" + *inline_value + "'");
      result.out = help(program);
      return result;
    }
    if (!match->takes_value) {
      if (inline_value) {
        return fail("argument " + std::string(match->name) + ": ignored explicit argument '" +
                    *inline_value + "'");
      }
      if (match->id == OptionId::Version) {
        result.out = std::string(APP_NAME) + " " + APP_VERSION + "\n";
        return result;
      }
      (match->id == OptionId::Quit ? options.quit : options.no_open) = true;
      continue;
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      bool has_next = i + 1 < args.size();
      if (!has_next || !taken_as_value(args[i + 1])) {
        return fail("argument " + std::string(match->name) + ": expected one argument");
      }
      value = args[++i];
    }
    if (match->id == OptionId::DataDir) {
      options.data_dir = value;
      continue;
    }
    auto number = parse_decimal(value);
    if (!number) {
      return fail("argument " + std::string(match->name) + ": invalid int value: '" + value + "'");
    }
    (match->id == OptionId::Port ? options.port : options.idle_timeout) = *number;
  }
  if (!extras.empty()) {
    std::string words;
    for (const auto& word : extras) words += (words.empty() ? "" : " ") + word;
    return fail("unrecognized arguments: " + words);
  }
  if (options.port < 0 || options.port > HIGHEST_FIRST_PORT) return fail("Invalid local port");
  result.options = options;
  return result;
}
