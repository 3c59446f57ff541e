/*
 * Turns an Event into what a hook is started with, its input text and its environment strings;
 * Runner builds both once, in its constructor, and every hook of the event gets the same.
 */
#include "hook_event.h"

#include <glib.h>

#include <string_view>
#include <unordered_set>

#include "audit_entry.h"
#include "json_writer.h"

namespace hooks {

namespace {

constexpr char kDefaultPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace

// With no changes the result is empty, and Run then closes the hook's input at once.
std::string input_of(const Event &event) {
  std::string out;
  for (const Change &change : event.changes) {
    certset::JsonWriter json;
    json.begin_object()
        .id("set", change.set)
        .id("path", change.path)
        .id("id", change.id)
        .key("change")
        .string(change.added ? "+" : "-")
        .key("seq")
        .number(change.seq)
        .end_object();
    out += json.text();
  }
  return out;
}

std::vector<std::string> environment_of(const Event &event) {
  std::string paths;
  for (const std::string &path : event.paths) {
    if (!paths.empty()) paths += ' ';
    paths += audit::encoded(path);
  }
  // An empty PATH counts as unset, so both give kDefaultPath; LANG is left out only when unset.
  const char *path = g_getenv("PATH");
  std::vector<std::string> env = {
      "CERTSET_EVENT=" + event.name,
      "CERTSET_BASE=" + event.base,
      "CERTSET_PATHS=" + paths,
      "CERTSET_SEQ=" + std::to_string(event.seq),
      std::string("PATH=") + (path != nullptr && *path != '\0' ? path : kDefaultPath),
  };
  if (const char *lang = g_getenv("LANG")) env.push_back(std::string("LANG=") + lang);
  return env;
}

std::vector<std::string> paths_of(const std::vector<Change> &changes) {
  std::vector<std::string> paths;
  // The views point into changes, which outlives them; views into paths would dangle when the
  // vector grows.
  std::unordered_set<std::string_view> seen;
  for (const Change &change : changes)
    if (seen.insert(change.path).second) paths.push_back(change.path);
  return paths;
}

}  // namespace hooks
