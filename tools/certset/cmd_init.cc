// init: a new registry of the host platform, made of the files that the
// certificate utility names for the base directory.
#include <glib.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "cert_util.h"
#include "commands.h"
#include "errors.h"
#include "json_writer.h"
#include "properties_ids.h"
#include "registry_session.h"
#include "set_members.h"
#include "support/glib_ptr.h"
#include "text_output.h"

namespace certset {

namespace {

using rozeduzari::UniqueString;

// What init wrote, taken back when the new registry does not open.
class Undo {
 public:
  ~Undo() {
    if (!kept_)
      for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
        it->directory ? g_rmdir(it->path.c_str()) : g_unlink(it->path.c_str());
  }
  void file(const std::string &path) { steps_.push_back({path, false}); }
  void directory(const std::string &path) { steps_.push_back({path, true}); }
  void keep() { kept_ = true; }

 private:
  struct Step {
    std::string path;
    bool directory;
  };
  std::vector<Step> steps_;
  bool kept_ = false;
};

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool make_directory(const std::string &path, Undo &undo, std::string &error) {
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) return true;
  if (g_mkdir_with_parents(path.c_str(), 0755) != 0) {
    error = "cannot create directory '" + path + "': " + g_strerror(errno);
    return false;
  }
  undo.directory(path);
  return true;
}

bool write_file(const std::string &path, const std::string &text, int mode, Undo &undo,
                std::string &error) {
  rozeduzari::ErrorSlot failure;
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                           failure.out())) {
    error = failure.message();
    return false;
  }
  undo.file(path);
  if (g_chmod(path.c_str(), mode) != 0) {
    error = "cannot set the mode of '" + path + "': " + g_strerror(errno);
    return false;
  }
  return true;
}

void print_result(const Invocation &invocation, const std::string &base) {
  const std::string properties = cert_util_get_properties_conf_full();
  const std::string set_file = cert_util_get_cert_set_conf_full();
  const std::string cert_root = cert_util_get_cert_root_path();
  // Per kind, in the order of kinds(): the ids of the file known as it.
  std::string unread;
  std::vector<size_t> counts(kinds().size(), 0);
  for (const std::string &id : properties_file_ids(unread).value_or(std::vector<std::string>{}))
    for (size_t k = 0; k < kinds().size(); ++k) counts[k] += kinds()[k].known(id.c_str()) ? 1 : 0;
  if (invocation.json) {
    JsonWriter json;
    json.begin_object()
        .key("base")
        .string(base)
        .key("properties")
        .string(properties)
        .key("set_file")
        .string(set_file)
        .key("cert_root")
        .string(cert_root)
        .key("cert_ids")
        .number(static_cast<long long>(counts[0]))
        .key("ca_ids")
        .number(static_cast<long long>(counts[1]))
        .key("trusted_ids")
        .number(static_cast<long long>(counts[2]))
        .end_object();
    write_out(json.text());
    return;
  }
  TextTable table;
  table.add({"properties", printable(properties)});
  table.add({"set file", printable(set_file)});
  table.add({"cert root", printable(cert_root)});
  for (size_t k = 0; k < kinds().size(); ++k)
    table.add({std::string(kinds()[k].name) + " ids", std::to_string(counts[k])});
  write_out("initialised registry in " + printable(base) + "\n" + table.text(2));
}

}  // namespace

int run_init(const Invocation &invocation) {
  if (!invocation.args.empty()) g_setenv("VEVARODEROV_BASE", invocation.args[0].c_str(), TRUE);
  const std::string set_file = cert_util_get_cert_set_conf_full();
  const std::string properties = cert_util_get_properties_conf_full();
  UniqueString base_text(g_path_get_dirname(set_file.c_str()));
  const std::string base = base_text.get();

  if (g_file_test(set_file.c_str(), G_FILE_TEST_EXISTS))
    return tool_failure(invocation, kCodeBadArgument,
                        "'" + base + "' already holds a set file (" + set_file + ")");

  std::string properties_text;
  const std::string *source = invocation.value("--properties");
  if (source != nullptr) {
    char *contents = nullptr;
    gsize length = 0;
    rozeduzari::ErrorSlot failure;
    if (!g_file_get_contents(source->c_str(), &contents, &length, failure.out()))
      return tool_failure(invocation, kCodeFailed, failure.message());
    properties_text.assign(contents, length);
    g_free(contents);
  }

  Undo undo;
  std::string error;
  const bool keep_properties =
      source == nullptr && g_file_test(properties.c_str(), G_FILE_TEST_EXISTS);
  const bool written =
      make_directory(base, undo, error) &&
      make_directory(without_trailing_slash(cert_util_get_cert_root_path()), undo, error) &&
      (keep_properties || write_file(properties, properties_text, 0644, undo, error)) &&
      write_file(set_file, "", 0660, undo, error);
  if (!written) return tool_failure(invocation, kCodeFailed, error);

  RegistrySession session(invocation);
  if (!session.open()) return session.status();
  undo.keep();
  print_result(invocation, base);
  return finish(invocation, kSuccess);
}

}  // namespace certset
