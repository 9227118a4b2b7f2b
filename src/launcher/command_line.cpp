// The command line: the long options, unambiguous prefixes, --opt=value,
// negative numbers as values, help.
#include "launcher/command_line.hpp"

#include <array>
#include <string_view>

#include "common/ascii.hpp"
#include "common/constants.hpp"
#include "common/scanner.hpp"

namespace {

// Turns the argument words into either a LaunchOptions or a finished answer: text to print plus an
// exit status. One left-to-right pass in parse_command_line splits each long option at "=", looks
// its name up in the OPTIONS table and stores what it finds. Help, version and a bad option end
// the pass at once, so the earliest of them decides, while stray words are collected and reported
// after it. The same lookup also decides whether the word after an option may be its value.
enum class OptionId { Port, NoOpen, DataDir, IdleTimeout, Quit, Version, Help };

struct OptionSpec {
  std::string_view name;
  OptionId id;
  bool takes_value;
  std::string_view metavar;
};

// Table order is also the order in which an ambiguous name lists its matches.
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

// The defaults 8765 and 150 are written out here and also set in LaunchOptions, so a change must
// be made in both places.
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
    // An exact name drops prefix matches gathered so far, so an option whose name begins another's
    // stays selectable.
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
  // "--foo bar" names no option and passes below for its blank, but "--data-dir=a b" is cut to
  // "--data-dir" and refused as a value.
  if (word.starts_with("--") && !options_named(word.substr(0, word.find('='))).empty()) {
    return false;
  }
  return looks_like_negative_number(word) || word.find(' ') != std::string_view::npos;
}

// Ends the parse: a refusal with its message (status 2 with the usage), or
// help or the version printed (status 0).
struct Refused {
  std::string message;
};
struct Printed {
  std::string out;
};

// One "--name" or "--name=value" word, split.
struct OptionWord {
  std::string name;
  std::optional<std::string> inline_value;
};

OptionWord split_option_word(const std::string& arg) {
  std::size_t eq = arg.find('=');
  OptionWord word{arg.substr(0, eq), std::nullopt};
  if (eq != std::string::npos) word.inline_value = arg.substr(eq + 1);
  return word;
}

// The one option a name selects, or nullptr for a word that names none.
const OptionSpec* chosen_option(const std::string& name) {
  std::vector<const OptionSpec*> candidates = options_named(name);
  if (candidates.size() > 1) {
    std::string list;
    for (const OptionSpec* c : candidates)
      list += (list.empty() ? "" : ", ") + std::string(c->name);
    throw Refused{"ambiguous option: " + name + " could match " + list};
  }
  return candidates.empty() ? nullptr : candidates.front();
}

// An option without a value: help and the version end the parse.
void apply_flag(const OptionSpec& option, const OptionWord& word, const std::string& program,
                LaunchOptions& options) {
  if (option.id == OptionId::Help) {
    if (word.inline_value) {
      throw Refused{"argument -h/--help: ignored explicit argument '" + *word.inline_value + "'"};
    }
    throw Printed{help(program)};
  }
  if (word.inline_value) {
    throw Refused{"argument " + std::string(option.name) + ": ignored explicit argument '" +
                  *word.inline_value + "'"};
  }
  if (option.id == OptionId::Version)
    throw Printed{std::string(APP_NAME) + " " + APP_VERSION + "\n"};
  (option.id == OptionId::Quit ? options.quit : options.no_open) = true;
}

// The value of an option that takes one: after "=", else the next word,
// which `i` then moves past.
std::string option_value(const OptionSpec& option, const OptionWord& word,
                         const std::vector<std::string>& args, std::size_t& i) {
  if (word.inline_value) return *word.inline_value;
  if (i + 1 >= args.size() || !taken_as_value(args[i + 1])) {
    throw Refused{"argument " + std::string(option.name) + ": expected one argument"};
  }
  return args[++i];
}

void apply_value(const OptionSpec& option, const std::string& value, LaunchOptions& options) {
  if (option.id == OptionId::DataDir) {
    options.data_dir = value;
    return;
  }
  auto number = parse_decimal(value);
  if (!number) {
    throw Refused{"argument " + std::string(option.name) + ": invalid int value: '" + value + "'"};
  }
  (option.id == OptionId::Port ? options.port : options.idle_timeout) = *number;
}

LaunchOptions parse_words(const std::string& program, const std::vector<std::string>& args) {
  LaunchOptions options;
  // Words that are neither options nor their values are reported together
  // at the end, so a help option anywhere still wins.
  std::vector<std::string> extras;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h") throw Printed{help(program)};
    if (arg == "--") {
      extras.insert(extras.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    OptionWord word = split_option_word(arg);
    const OptionSpec* option = arg.starts_with("--") ? chosen_option(word.name) : nullptr;
    if (option == nullptr) {
      extras.push_back(arg);
    } else if (!option->takes_value) {
      apply_flag(*option, word, program, options);
    } else {
      apply_value(*option, option_value(*option, word, args, i), options);
    }
  }
  if (!extras.empty()) {
    std::string words;
    for (const auto& extra : extras) words += (words.empty() ? "" : " ") + extra;
    throw Refused{"unrecognized arguments: " + words};
  }
  if (options.port < 0 || options.port > HIGHEST_FIRST_PORT) throw Refused{"Invalid local port"};
  return options;
}

}  // namespace

ParseResult parse_command_line(const std::string& program, const std::vector<std::string>& args) {
  ParseResult result;
  try {
    result.options = parse_words(program, args);
  } catch (const Refused& refused) {
    result.exit_status = 2;
    result.err = usage(program) + program + ": error: " + refused.message + "\n";
  } catch (const Printed& printed) {
    result.out = printed.out;
  }
  return result;
}
