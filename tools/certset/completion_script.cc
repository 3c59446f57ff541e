// Writes certset's bash completion from the same command table as its --help
// and man page: the commands, their options, where an argument is a set name
// the names that 'certset list' prints, and where it is an id (or a list of
// them) the ids of that kind that 'certset certs --all' prints. The script uses bash alone, no
// helper of the bash-completion package.
#include <cstdio>
#include <map>
#include <string>

#include "command_table.h"

namespace certset {

namespace {

// Single-quoted for the shell.
std::string quoted(const std::string &text) {
  // The only character with a meaning inside single quotes is the quote itself. It is written as
  // '\'', which closes the string, adds an escaped quote and opens the string again, so it's
  // becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One word a line, as the script's compgen -W lists take them.
std::string lines(const std::vector<std::string> &words) {
  // The separator is written only once out holds something, so no newline comes before the first
  // word. The list is quoted as a whole, not word by word: the script assigns or prints it as one
  // shell string with the newlines inside.
  std::string out;
  for (const std::string &word : words) out += (out.empty() ? "" : "\n") + word;
  return quoted(out);
}

std::vector<std::string> option_names(const std::vector<OptionDef> &options) {
  std::vector<std::string> names;
  for (const OptionDef &option : options) names.emplace_back(option.name);
  return names;
}

// What the word after an option is, for every option that takes one.
std::map<std::string, std::string> option_values() {
  // emplace() keeps the first entry for a name, so a global option wins over a command's option of
  // the same name, and an earlier command over a later one. One entry a name is what the script
  // needs, since _certset_option_value gets the option alone and not its command. The map also
  // puts the names in sorted order.
  std::map<std::string, std::string> values;
  for (const OptionDef &option : global_options())
    if (option.value != nullptr) values.emplace(option.name, option.value);
  for (const CommandDef &command : command_table())
    for (const OptionDef &option : command.options)
      if (option.value != nullptr) values.emplace(option.name, option.value);
  return values;
}

// Fixed text that calls the functions and reads the variables that script() generates. The loop
// replays the words before the cursor: expect holds an option still waiting for its value, the
// first plain word is the command, and nargs counts the ones after it. For "certset --root /r x y
// " it ends with root=/r, command=x and nargs=1, so the argument at index 1 is completed. IFS is a
// newline alone, which keeps a name with spaces one entry of COMPREPLY. _certset_complete_ids
// reads from a process substitution because a pipe would fill COMPREPLY in a subshell and lose it.
const char kCompletionFunction[] = R"SH(
# Completes the word at COMP_CWORD of COMP_WORDS into COMPREPLY.
_certset() {
  local IFS=$'\n'
  local cur=${COMP_WORDS[COMP_CWORD]} command= root= expect= ended= word i nargs=0
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    # bash splits --option=VALUE at the '=' (COMP_WORDBREAKS).
    if [ "$word" = = ] && [ -n "$expect" ]; then
      continue
    elif [ -n "$expect" ]; then
      [ "$expect" = --root ] && root=$word
      expect=
    elif [ -z "$ended" ] && [ "$word" = -- ]; then
      ended=1
    elif [ -z "$ended" ] && [[ $word == -* ]]; then
      [ -n "$(_certset_option_value "$word")" ] && expect=$word
    elif [ -z "$command" ]; then
      command=$word
    else
      nargs=$((nargs + 1))
    fi
  done

  local kind=
  if [ -n "$expect" ]; then
    kind=$(_certset_option_value "$expect")
  elif [ -z "$ended" ] && [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$_certset_global_options"$'\n'"$(_certset_command_options "$command")" -- "$cur"))
    return 0
  elif [ -z "$command" ]; then
    kind=COMMAND
  else
    kind=$(_certset_argument "$command" "$nargs")
  fi
  case $kind in
    COMMAND) COMPREPLY=($(compgen -W "$_certset_commands" -- "$cur")) ;;
    NAME) COMPREPLY=($(compgen -W "$(_certset_set_names "${COMP_WORDS[0]}" "$root")" -- "$cur")) ;;
    IDS)
      # A comma-separated list: the last id, after the ones before it.
      local before=
      [[ $cur == *,* ]] && before=${cur%,*},
      _certset_complete_ids "${COMP_WORDS[0]}" "$root" "${expect#--}" "${cur##*,}" "$before" 1
      ;;
    # An id of any kind, or of the kind after ID.
    ID*) _certset_complete_ids "${COMP_WORDS[0]}" "$root" "${kind#ID}" "$cur" "" "" ;;
    DIR) COMPREPLY=($(compgen -d -- "$cur")) ;;
    FILE) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
  return 0
}

# The names of the registered sets, from 'certset list' of the program being
# completed (with the --root of the command line); a busy registry gives none.
_certset_set_names() {
  local program=$1 header name rest
  local -a root=()
  [ -n "$2" ] && root=(--root "$2")
  VEVARODEROV_LOCK_TIMEOUT_MS=500 "$program" "${root[@]}" list 2>/dev/null | {
    read -r header
    [ "${header%% *}" = NAME ] || return 0
    while IFS=' ' read -r name rest; do printf '%s\n' "$name"; done
  }
}

# The ids of the properties file, one a line; only those known as the kind
# $3 when it is given. 'certset certs --all' pads its ID column with two
# spaces at least before the kinds ("cert, ca").
_certset_ids() {
  local program=$1 want=$3 header line id kinds
  local -a root=()
  [ -n "$2" ] && root=(--root "$2")
  VEVARODEROV_LOCK_TIMEOUT_MS=500 "$program" "${root[@]}" certs --all 2>/dev/null | {
    read -r header
    [ "${header%% *}" = ID ] || return 0
    while IFS= read -r line; do
      id=${line%%  *}
      kinds=${line##*  }
      if [ -z "$want" ] || [[ ", $kinds," == *", $want,"* ]]; then printf '%s\n' "$id"; fi
    done
  }
}

# COMPREPLY: the ids of kind $3 that begin with $4, quoted for the shell,
# each after $5; with $6, for a list, a comma inside an id written '\,'.
_certset_complete_ids() {
  local id plain=${4//\\/}
  COMPREPLY=()
  while IFS= read -r id; do
    [[ $id == "$plain"* ]] || continue
    [ -n "$6" ] && id=${id//,/\\,}
    COMPREPLY+=("$5$(printf '%q' "$id")")
  done < <(_certset_ids "$1" "$2" "$3")
}

complete -F _certset certset
)SH";

// Writes the two word lists, then the three lookup functions built from the table, then the fixed
// text. The function names and variables spelled here must match those that kCompletionFunction
// uses.
std::string script() {
  std::string out =
      "# bash completion for certset, generated from its command table.\n"
      "# shellcheck shell=bash\n\n";
  std::vector<std::string> commands;
  for (const CommandDef &command : command_table()) commands.emplace_back(command.name);
  out += "_certset_commands=" + lines(commands) + "\n";
  out += "_certset_global_options=" + lines(option_names(global_options())) + "\n\n";

  // The case has no default arm, so a command without options, or no command yet, prints nothing
  // and the completion offers the global options alone.
  out += "# The options of a command, one a line.\n_certset_command_options() {\n  case $1 in\n";
  for (const CommandDef &command : command_table())
    if (!command.options.empty())
      out += "    " + quoted(command.name) + ") printf '%s\\n' " +
             lines(option_names(command.options)) + " ;;\n";
  out += "  esac\n}\n\n";

  out +=
      "# What the word after an option is (DIR, FILE, UID, ...); nothing for a flag.\n"
      "_certset_option_value() {\n  case $1 in\n";
  // A flag has no arm and prints nothing. The fixed text relies on that: an empty answer means
  // that the next word is not the option's value.
  for (const auto &[name, value] : option_values())
    out += "    " + quoted(name) + ") echo " + quoted(value) + " ;;\n";
  out += "  esac\n}\n\n";

  out +=
      "# What the argument of a command at an index (from 0) is: NAME (a registered\n"
      "# set), COMMAND, DIR, ...\n_certset_argument() {\n  case \"$1 $2\" in\n";
  for (const CommandDef &command : command_table()) {
    const std::vector<std::string> arguments = positional_arguments(command);
    // The index counts from 0 like nargs in the script, which is the number of arguments before
    // the cursor and so the index of the one being typed.
    for (size_t i = 0; i < arguments.size(); ++i) {
      std::string kind = arguments[i];
      // NEW-NAME matches no pattern of the script's final case, so nothing is offered for a name
      // that is still to be made up.
      if (kind == "NAME" && command.is(kNamesNewSet)) kind = "NEW-NAME";
      // A CA id for the CA commands; kind and in-use take an id of any kind.
      if (kind == "ID" && command.is(kTakesCaId)) kind = "IDca";
      // An arm matches the command and index as one string, such as 'x 0'. IDca falls under the
      // script's ID* pattern, which strips ID and filters by the kind ca; a plain ID leaves the
      // kind empty and no filter applies.
      out += "    " + quoted(std::string(command.name) + " " + std::to_string(i)) + ") echo " +
             quoted(kind) + " ;;\n";
      // This arm has to follow the exact ones, as case takes the first match. With two arguments
      // the arms are 'x 0', 'x 1' and 'x '*, so index 5 gets the kind of the last. The star stays
      // outside the quotes to remain a pattern.
      if (i + 1 == arguments.size() && repeats_last_argument(command))
        out +=
            "    " + quoted(std::string(command.name) + " ") + "*) echo " + quoted(kind) + " ;;\n";
    }
  }
  out += "  esac\n}\n";
  // The raw string begins with a newline, which leaves a blank line after the last generated
  // function.
  return out + kCompletionFunction;
}

}  // namespace

}  // namespace certset

int main() {
  const std::string text = certset::script();
  std::fwrite(text.data(), 1, text.size(), stdout);
  // stdout may be buffered, so a failed write can show up only at the flush, whose result becomes
  // the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
