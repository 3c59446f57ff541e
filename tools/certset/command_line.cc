/*
 * Turns argv into an Invocation, going by the tables of command_table. Parser::run sorts each word
 * into option or positional; the first positional picks the command, and from then on that
 * command's own options are known beside the global ones. Only when every word is read are the
 * counts checked and, with --encoded, the arguments decoded in place, so the handlers see plain
 * bytes either way. The accessors of Invocation then look options up by name and hold the caller
 * to the command's table.
 */
#include "command_line.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "keyfile_codec.h"
#include "suggestion.h"
#include "support/glib_ptr.h"

namespace certset {

namespace {

// The result points into the table that was passed in, and is nullptr when no name matches
// exactly.
const OptionDef *find_option(const std::vector<OptionDef> &options, std::string_view name) {
  for (const OptionDef &option : options)
    if (name == option.name) return &option;
  return nullptr;
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const CommandDef &command : command_table()) names.emplace_back(command.name);
  return names;
}

// The names to suggest from: before a command is known these are the global ones alone, as the
// parser would accept no others there.
std::vector<std::string> option_names(const CommandDef *command) {
  std::vector<std::string> names;
  for (const OptionDef &option : global_options()) names.emplace_back(option.name);
  if (command != nullptr)
    for (const OptionDef &option : command->options) names.emplace_back(option.name);
  return names;
}

// The bytes that an encoded id or name stands for; nothing when it is not a
// valid encoded form.
std::optional<std::string> decoded(const std::string &text) {
  // keyfile_decode hands over a string that UniqueString frees; a null result becomes nullopt. For
  // example, caf%E9 gives four bytes, the last of them 0xE9.
  rozeduzari::UniqueString bytes(keyfile_decode(text.c_str()));
  if (!bytes) return std::nullopt;
  return std::string(bytes.get());
}

// An IDS value in encoded form, as the same list written plainly: an
// encoded id holds no comma or backslash, so the split is exact, and the
// plain form escapes both again.
std::optional<std::string> decoded_id_list(const std::string &text) {
  // For example, a%2Cb,c splits into a%2Cb and c, and comes out as a\,b,c: the comma inside the
  // first id is escaped, the one between the ids is not.
  std::string out;
  size_t start = 0;
  // The <= gives one more pass when start reaches the end. An empty piece is accepted there alone,
  // so an empty text is an empty list and "a," reads as "a", while "a,,b" and ",a" are refused.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      std::optional<std::string> id = decoded(text.substr(start, end - start));
      if (!id) return std::nullopt;
      if (!out.empty()) out += ',';
      for (const char c : *id) {
        if (c == ',' || c == '\\') out += '\\';
        out += c;
      }
    } else if (end < text.size()) {
      return std::nullopt;
    }
    start = end + 1;
  }
  return out;
}

// The upper bound G_MAXINT makes the cast to int exact. GLib refuses a sign, spaces and trailing
// text, so "-1" and "10x" give nullopt, and "0" is a uid like any other.
std::optional<int> parse_uid(const std::string &text) {
  guint64 value = 0;
  if (!g_ascii_string_to_unsigned(text.c_str(), 10, 0, G_MAXINT, &value, nullptr))
    return std::nullopt;
  return static_cast<int>(value);
}

// Serves for one pass over argv and writes into the caller's Invocation as it goes; index_ is a
// member because option() moves it past a value it takes.
class Parser {
 public:
  Parser(int argc, char **argv, Invocation &invocation)
      : argc_(argc), argv_(argv), invocation_(invocation) {}

  // Stops at the first error. A lone "-" is positional, as apply needs for standard input, and so
  // is a second "--", since only the first ends the options.
  std::optional<UsageError> run() {
    bool options_ended = false;
    for (index_ = 1; index_ < argc_; ++index_) {
      const std::string arg = argv_[index_];
      if (!options_ended && arg == "--") {
        options_ended = true;
      } else if (!options_ended && arg == "-h") {
        invocation_.help = true;
      } else if (!options_ended && arg == "-q") {
        invocation_.quiet = true;
      } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
        if (auto error = option(arg)) return error;
      } else if (auto error = positional(arg)) {
        return error;
      }
    }
    return check_counts();
  }

 private:
  // Attaches the command known so far, which is nullptr while none has been named.
  std::optional<UsageError> fail(std::string message) const {
    return UsageError{std::move(message), invocation_.command};
  }

  std::optional<UsageError> positional(const std::string &arg) {
    if (invocation_.command != nullptr) {
      invocation_.args.push_back(arg);
      return std::nullopt;
    }
    invocation_.command = find_command(arg);
    if (invocation_.command == nullptr)
      return fail("unknown command '" + arg + "'" + did_you_mean(arg, command_names()));
    return std::nullopt;
  }

  // Finds the option in the tables, settles its value by the row's placeholder, then passes both
  // on to the global or the command's store.
  std::optional<UsageError> option(const std::string &arg) {
    // Single-dash words other than -h and -q end here; letters are not bundled, so -hq is unknown.
    if (arg.compare(0, 2, "--") != 0)
      return fail("unknown option '" + arg + "'" +
                  did_you_mean(arg, option_names(invocation_.command)));
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    // Global names win over a command's own, and a command's own option is unknown until the
    // command has been read.
    const OptionDef *known = find_option(global_options(), name);
    const bool global = known != nullptr;
    if (!global && invocation_.command != nullptr)
      known = find_option(invocation_.command->options, name);
    if (known == nullptr)
      return fail("unknown option '" + name + "'" +
                  did_you_mean(name, option_names(invocation_.command)));

    std::optional<std::string> value;
    // "--cert=" counts as given with an empty value, which is not the same as a missing one.
    if (equals != std::string::npos) {
      if (known->value == nullptr) return fail("option '" + name + "' takes no value");
      value = arg.substr(equals + 1);
    } else if (known->value != nullptr) {
      if (index_ + 1 >= argc_) return fail("option '" + name + "' needs " + known->value);
      // The next word is taken whatever it looks like, even one that begins with a dash; moving
      // index_ keeps run() from reading it again.
      value = argv_[++index_];
    }
    return global ? global_option(name, value) : command_option(name, value);
  }

  // Given twice, a global option keeps its last value. *value can be read for --root and --server
  // because their rows have a placeholder, for which option() always fills a value.
  std::optional<UsageError> global_option(const std::string &name,
                                          const std::optional<std::string> &value) {
    if (name == "--root") {
      if (value->empty()) return fail("option '--root' needs a directory");
      invocation_.root = *value;
    } else if (name == "--server") {
      invocation_.server_uid = parse_uid(*value);
      if (!invocation_.server_uid)
        return fail("option '--server' needs a uid, not '" + *value + "'");
    } else if (name == "--mainloop") {
      invocation_.mainloop = true;
    } else if (name == "--json") {
      invocation_.json = true;
    } else if (name == "--verbose") {
      invocation_.verbose = true;
    } else if (name == "--quiet") {
      invocation_.quiet = true;
    } else if (name == "--encoded") {
      invocation_.encoded = true;
    } else if (name == "--no-hooks") {
      invocation_.no_hooks = true;
    } else if (name == "--help") {
      invocation_.help = true;
    } else if (name == "--version") {
      invocation_.version = true;
    }
    return std::nullopt;
  }

  // emplace leaves an existing entry alone and reports it, which is how a repeat is found and
  // refused.
  std::optional<UsageError> command_option(const std::string &name,
                                           const std::optional<std::string> &value) {
    if (!invocation_.options.emplace(name, value.value_or("")).second)
      return fail("option '" + name + "' given twice");
    return std::nullopt;
  }

  // The clash of modes is refused even with --help; the counts are skipped for help and version,
  // and when no command was given.
  std::optional<UsageError> check_counts() {
    if (invocation_.server_uid && invocation_.mainloop)
      return fail("--mainloop is for client mode and cannot go with --server");
    const CommandDef *command = invocation_.command;
    if (command == nullptr || invocation_.help || invocation_.version) return std::nullopt;
    const int count = static_cast<int>(invocation_.args.size());
    if (count < command->min_args)
      return fail(std::string("missing argument (") + command->name + " takes " +
                  positional_synopsis(*command) + ")");
    // args[max_args] is the first one too many: with a maximum of 1 and the arguments a and b, it
    // names b.
    if (count > command->max_args)
      return fail("unexpected argument '" + invocation_.args[command->max_args] + "'");
    return invocation_.encoded ? decode_arguments() : std::nullopt;
  }

  // With --encoded, every ID and NAME argument and every ID, NAME, PATH and
  // IDS value: each takes back the *_encoded form that output gives for it
  // (history --id caf%E9, --path event%2Fclient%2Fhttp%2F0).
  std::optional<UsageError> decode_arguments() {
    const std::vector<std::string> names = positional_arguments(*invocation_.command);
    const bool repeats = repeats_last_argument(*invocation_.command);
    // Argument i goes by name i, or by the last name where that repeats: for "export a b c" all
    // three are read as NAME.
    for (size_t i = 0; i < invocation_.args.size() && (i < names.size() || repeats); ++i) {
      const std::string &name = i < names.size() ? names[i] : names.back();
      if (name != "ID" && name != "NAME") continue;
      std::optional<std::string> bytes = decoded(invocation_.args[i]);
      if (!bytes) return fail("'" + invocation_.args[i] + "' is no encoded " + name);
      invocation_.args[i] = std::move(*bytes);
    }
    for (const OptionDef &option : invocation_.command->options) {
      if (option.value == nullptr) continue;
      const std::string_view value = option.value;
      auto it = invocation_.options.find(option.name);
      if (it == invocation_.options.end()) continue;
      // The placeholder in the option's row picks the decoding; others, such as UID, TIME and
      // FILE, leave the value as typed.
      if (value == "ID" || value == "NAME" || value == "PATH") {
        std::optional<std::string> bytes = decoded(it->second);
        if (!bytes)
          return fail("'" + it->second + "' is no encoded " + std::string(value) + " for " +
                      option.name);
        it->second = std::move(*bytes);
        continue;
      }
      if (value != "IDS") continue;
      std::optional<std::string> list = decoded_id_list(it->second);
      if (!list) return fail("'" + it->second + "' is no list of encoded ids");
      it->second = std::move(*list);
    }
    return std::nullopt;
  }

  int argc_;
  char **argv_;
  Invocation &invocation_;
  int index_ = 0;
};

}  // namespace

namespace {

// Called before has() and value() look anything up, so a misspelt option name ends the process
// even when the user did not give that option.
void check_taken(const Invocation &invocation, const char *option) {
  if (invocation.command != nullptr && invocation.command->takes(option)) return;
  std::fprintf(stderr, "certset: %s: internal error: the command has no option '%s'\n",
               invocation.command ? invocation.command->name : "(no command)", option);
  std::abort();
}

}  // namespace

bool Invocation::has(const char *option) const {
  check_taken(*this, option);
  return options.count(option) != 0;
}

bool Invocation::given_if_taken(const char *option) const {
  return command != nullptr && command->takes(option) && options.count(option) != 0;
}

// Points into the options map, so the result lasts as long as the entry does. A flag that was
// given yields a pointer to an empty string, not nullptr.
const std::string *Invocation::value(const char *option) const {
  check_taken(*this, option);
  auto it = options.find(option);
  return it == options.end() ? nullptr : &it->second;
}

// After an error the invocation keeps what was read before the bad word, such as an earlier --json
// or --quiet.
std::optional<UsageError> parse_command_line(int argc, char **argv, Invocation &invocation) {
  return Parser(argc, argv, invocation).run();
}

}  // namespace certset
