/*
 * Turns the text of a desired-state file into sets and sets back into text, without touching a
 * file or the registry itself. Reader goes through the text line by line, collects one group at a
 * time in current_ and hands it over when the next header or the end of the text closes it. A
 * fault is added to the caller's list with its line and reading goes on, so one pass reports
 * faults from different groups. Both directions use the same key-file encoding and take the order
 * of the three lists from kDesiredListKeys.
 */
#include "desired_state.h"

#include <glib.h>

#include <algorithm>

#include "keyfile_codec.h"
#include "support/glib_ptr.h"

namespace certset {

// A key's position here is its index in the lists arrays of DesiredSet and ExportedSet, so a new
// order changes what reading stores and what writing takes.
const std::array<const char *, 3> kDesiredListKeys = {"cert", "ca", "trusted"};

namespace {

// Read by hand, not with GKeyFile: apply names the file and line of every
// fault, and GKeyFile tells no line, merges a group or key given twice
// without a word and stops at the first fault.

std::optional<std::string> decoded(std::string_view text) {
  // keyfile_decode() takes a C string and a string_view need not end in a NUL, hence the copy.
  const std::string copy(text);
  rozeduzari::UniqueString bytes(keyfile_decode(copy.c_str()));
  // An empty result counts as a failure too. This is what refuses an empty header, an empty path
  // component as in a//b and an empty list element.
  if (!bytes || *bytes == '\0') return std::nullopt;
  return std::string(bytes.get());
}

std::string encoded(const std::string &bytes) {
  rozeduzari::UniqueString text(keyfile_encode(bytes.c_str()));
  return text ? std::string(text.get()) : std::string();
}

// Strips spaces and tabs only. The result points into the caller's text, and a blank line gives an
// empty view.
std::string_view trimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// Shown in a message: the text as it is when it is printable ASCII, else
// its encoded form, cut short.
std::string shown(std::string_view text) {
  std::string out;
  // The limit of 60 counts bytes of the input; an escaped byte takes four characters, so the
  // output can be longer.
  for (const char c : text.substr(0, 60)) {
    // Where char is signed, a byte such as 0xE9 is negative; the cast makes it 233, so that it
    // prints as \xE9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      char escape[8];
      g_snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return text.size() > 60 ? out + "..." : out;
}

// Good for one read(), which moves sets_ out at its end. names_ grows over the whole text to find
// a set named twice, while keys_ and path_given_ start afresh with each group. skip_group_ marks a
// group whose header was refused.
class Reader {
 public:
  Reader(std::vector<FileProblem> &problems) : problems_(problems) {}

  std::vector<DesiredSet> read(std::string_view text) {
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a newline is read like the others. A newline at the very end starts no
      // further line, since start then equals the size.
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      // Drops the carriage return of a CRLF line end, which trimmed() would leave in the value.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line_ = ++number;
      read_line(line);
      start = end + 1;
    }
    // No header follows the last group, so it is closed here.
    finish_group();
    return std::move(sets_);
  }

 private:
  void problem(const std::string &message) { problems_.push_back({line_, message}); }

  void read_line(std::string_view line) {
    // Checked before anything is decoded, because a C string would end at the NUL and hide the
    // rest of the line.
    if (line.find('\0') != std::string_view::npos) return problem("a NUL byte");
    line = trimmed(line);
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '[') return read_header(line);
    // Only the first '=' separates, so a value may hold more of them.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return problem("neither a [group] nor key=value: '" + shown(line) + "'");
    if (!in_group_) {
      // One problem for the keys before the first group, not one a line.
      if (!keys_outside_reported_) problem("a key before the first [group]");
      keys_outside_reported_ = true;
      return;
    }
    // The refused header has been reported already; its keys add no further problems.
    if (skip_group_) return;
    read_key(std::string(trimmed(line.substr(0, equals))), trimmed(line.substr(equals + 1)));
  }

  void read_header(std::string_view line) {
    // Must come first: it judges the previous group by flags that the next lines overwrite.
    finish_group();
    in_group_ = true;
    // The group counts as refused until its name has passed the checks, so each early return below
    // leaves it skipped.
    skip_group_ = true;
    if (line.back() != ']') return problem("a group header must end in ']'");
    // A lone '[' fails the test above, so the line has both brackets here and the length cannot
    // wrap.
    const std::string_view text = line.substr(1, line.size() - 2);
    std::optional<std::string> name = decoded(text);
    if (!name) return problem("'" + shown(text) + "' is no encoded set name");
    // Names are compared decoded, so two spellings that decode alike are the same set.
    if (std::find(names_.begin(), names_.end(), *name) != names_.end())
      return problem("the set '" + shown(text) + "' is named twice");
    for (const char c : *name)
      if (c == '[' || c == ']' || g_ascii_iscntrl(c))
        return problem("the set name '" + shown(text) +
                       "' holds a byte that the set file cannot keep in a name");
    names_.push_back(*name);
    skip_group_ = false;
    current_ = DesiredSet();
    current_.name = std::move(*name);
    current_.line = line_;
  }

  void read_key(const std::string &key, std::string_view value) {
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end())
      return problem("'" + shown(key) + "' given twice in the group");
    // Noted before the value is looked at, so a second line for the key is a duplicate even when
    // the first was refused.
    keys_.push_back(key);
    if (key == "path") return read_path(value);
    if (key == "uid") return read_uid(value);
    if (key == "all-ca") return read_all_ca(value);
    for (size_t i = 0; i < kDesiredListKeys.size(); ++i)
      if (key == kDesiredListKeys[i]) return read_list(i, value);
    problem("unknown key '" + shown(key) + "' (a set has path, uid, all-ca, cert, ca and trusted)");
  }

  void read_path(std::string_view value) {
    // Set even if the path is then refused, so that finish_group() does not also report it as
    // missing.
    path_given_ = true;
    std::vector<std::string> components;
    size_t start = 0;
    // With <= a '/' at the end yields one more, empty part, which decoded() refuses; so does an
    // empty value.
    while (start <= value.size()) {
      size_t end = value.find('/', start);
      if (end == std::string_view::npos) end = value.size();
      std::optional<std::string> part = decoded(value.substr(start, end - start));
      if (!part || part->find('/') != std::string::npos)
        return problem("path '" + shown(value) +
                       "': each part must be a non-empty encoded name without '/'");
      components.push_back(std::move(*part));
      start = end + 1;
    }
    if (components.size() != 3 && components.size() != 4)
      return problem("path '" + shown(value) +
                     "' must be function/actor/service or function/actor/service/index");
    if (components.size() == 4) {
      const std::string &index = components[3];
      guint64 number = 0;
      // Leading zeros and a plus sign are refused to give an index one spelling: 0 and 12 pass, 01
      // and +1 do not.
      if (!g_ascii_string_to_unsigned(index.c_str(), 10, 0, G_MAXUINT, &number, nullptr) ||
          (index.size() > 1 && index[0] == '0') || index[0] == '+')
        return problem("path '" + shown(value) + "': the index must be a number as 0, 1, 12");
    }
    // Stored only once the whole path has passed; an empty current_.path tells finish_group() that
    // it was refused.
    current_.path = std::move(components);
    current_.path_line = line_;
  }

  void read_uid(std::string_view value) {
    guint64 number = 0;
    const std::string text(value);
    // The upper bound G_MAXINT makes the cast to int below lossless.
    if (!g_ascii_string_to_unsigned(text.c_str(), 10, 0, G_MAXINT, &number, nullptr))
      return problem("uid '" + shown(value) + "' is no uid");
    current_.uid = static_cast<int>(number);
    current_.uid_line = line_;
  }

  void read_all_ca(std::string_view value) {
    if (value != "true" && value != "false")
      return problem("all-ca must be true or false, not '" + shown(value) + "'");
    current_.all_ca = value == "true";
    current_.all_ca_line = line_;
  }

  void read_list(size_t kind, std::string_view value) {
    DesiredList list;
    list.line = line_;
    // Only one ';' is dropped: "a;b;" gives a and b, while "a;;" leaves an empty element, which is
    // refused. A value of ";" alone becomes an empty list.
    if (!value.empty() && value.back() == ';') value.remove_suffix(1);
    size_t start = 0;
    while (!value.empty() && start <= value.size()) {
      size_t end = value.find(';', start);
      if (end == std::string_view::npos) end = value.size();
      const std::string_view element = value.substr(start, end - start);
      std::optional<std::string> id = decoded(element);
      if (!id)
        return problem(std::string(kDesiredListKeys[kind]) + ": '" + shown(element) +
                       "' is no encoded id");
      // An id given twice is kept once, as 'set' keeps it.
      if (std::find(list.ids.begin(), list.ids.end(), *id) == list.ids.end())
        list.ids.push_back(std::move(*id));
      start = end + 1;
    }
    // An empty value stores a list without ids, which differs from nullopt, the mark of a key left
    // out.
    current_.lists[kind] = std::move(list);
  }

  void finish_group() {
    if (in_group_ && !skip_group_) {
      if (!path_given_) {
        // Uses the header's own line, as line_ may already be that of the next header.
        problems_.push_back({current_.line, "the set has no path"});
      } else if (!current_.path.empty()) {
        sets_.push_back(std::move(current_));
      }
    }
    keys_.clear();
    in_group_ = false;
    path_given_ = false;
  }

  std::vector<FileProblem> &problems_;
  std::vector<DesiredSet> sets_;
  std::vector<std::string> names_;
  std::vector<std::string> keys_;
  DesiredSet current_;
  int line_ = 0;
  bool in_group_ = false;
  bool skip_group_ = false;
  bool path_given_ = false;  // a path line, read or refused
  bool keys_outside_reported_ = false;
};

}  // namespace

std::vector<DesiredSet> parse_desired_state(std::string_view text,
                                            std::vector<FileProblem> &problems) {
  return Reader(problems).read(text);
}

std::string joined_path(const std::vector<std::string> &components) {
  std::string out;
  for (const std::string &part : components) out += (out.empty() ? "" : "/") + part;
  return out;
}

std::vector<std::string> path_components(const std::string &path) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <= the piece after a last '/' counts as well: "a/b/" gives a, b and an empty string, and
  // an empty path gives one empty string.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string write_desired_state(const std::vector<std::string> &header,
                                const std::vector<ExportedSet> &sets) {
  std::string out;
  for (const std::string &line : header) out += "# " + line + "\n";
  for (const ExportedSet &set : sets) {
    out += "\n[" + encoded(set.name) + "]\npath=";
    std::string path;
    // Components are encoded one by one, so the '/' between them stay separators.
    for (const std::string &part : path_components(set.path))
      path += (path.empty() ? "" : "/") + encoded(part);
    out += path + "\nuid=" + std::to_string(set.uid) + "\n";
    if (set.all_ca) out += std::string("all-ca=") + (*set.all_ca ? "true" : "false") + "\n";
    for (size_t i = 0; i < kDesiredListKeys.size(); ++i) {
      // A list that is nullopt gets no line, whereas an empty one is written as "trusted=", so
      // reading the file back keeps the two apart.
      if (!set.lists[i]) continue;
      out += std::string(kDesiredListKeys[i]) + "=";
      for (const std::string &id : *set.lists[i]) out += encoded(id) + ";";
      out += "\n";
    }
  }
  return out;
}

}  // namespace certset
