#include <cstring>

#include "platform/cert_util.h"
#include "registry/registry_state.h"
#include "rozeduzari.h"
#include "sets/cert_set_record.h"
#include "sets/set_creation.h"
#include "sharing/client_event_sets.h"
#include "support/glib_ptr.h"
#include "support/report.h"

const char *cert_set_actor[2] = {"client", "server"};

namespace rozeduzari {
namespace {

constexpr std::size_t kMaxComponent = 255;

// The actor names are writable: one holding "/" would make the set's
// directory another than the one its path names.
bool valid_base(const char *function, const char *actor, const char *service) {
  if (function == nullptr || actor == nullptr || service == nullptr) return false;
  return cert_util_is_posix_portable_filename(function) &&
         (g_strcmp0(actor, cert_set_actor[0]) == 0 || g_strcmp0(actor, cert_set_actor[1]) == 0) &&
         std::strchr(actor, '/') == nullptr && cert_util_is_posix_portable_filename(service) &&
         std::strlen(function) <= kMaxComponent && std::strlen(service) <= kMaxComponent;
}

// "" in place of NULL, so that the message never formats a NULL string.
const char *text(const char *s) { return s != nullptr ? s : ""; }

// Every CA known now, so that a new client event set trusts what the
// existing ones trust.
void give_all_cas(CertSet *set) {
  UniqueStringArray ids(g_ptr_array_new());
  GHashTableIter iter;
  gpointer id = nullptr;
  g_hash_table_iter_init(&iter, ca_table);
  while (g_hash_table_iter_next(&iter, &id, nullptr))
    g_ptr_array_add(ids.get(), g_strdup(static_cast<const char *>(id)));
  g_ptr_array_add(ids.get(), nullptr);
  cert_set_insert_ca(set, reinterpret_cast<char **>(ids->pdata));
}

}  // namespace
}  // namespace rozeduzari

CertSet *cert_set_init_set(const char *name, const char *function, const char *actor,
                           const char *service) noexcept {
  using namespace rozeduzari;
  if (set_table == nullptr) {
    report(13, "Certificate set registry is not open");
    return nullptr;
  }
  if (name == nullptr || *name == '\0') {
    report(13, "No certificate set name received");
    return nullptr;
  }
  if (cert_set_lookup(name) != nullptr) {
    report(14, "Certificate set name '%s' exists", name);
    return nullptr;
  }
  // New names are also held to UTF-8, so that every tool can show them.
  if (!is_storable_set_name(name) || !g_utf8_validate(name, -1, nullptr)) {
    report(13, "Certificate set name is not valid");
    return nullptr;
  }
  if (!valid_base(function, actor, service)) {
    report(13, "%s/%s/%s is not a valid path", text(function), text(actor), text(service));
    return nullptr;
  }
  UniqueString base(g_strdup_printf("%s/%s/%s", function, actor, service));

  auto *set = g_new0(CertSet, 1);
  set->uid = owner_uid;
  set->name = g_strdup(name);
  set->path = g_strdup_printf("%s/%u", base.get(), choose_set_index(base.get()));

  provision_set_directory(set);
  if (is_client_event_path(base.get()) && ca_table != nullptr) give_all_cas(set);
  g_hash_table_insert(set_table, set->name, set);
  return set;
}
