/*
 * Generates the text of a synthetic registry from its shape alone, so equal shapes give identical
 * files. Ids, names and paths are computed from an index, which lets callers name a set or CA
 * without parsing the files. The set file refers only to ids that the properties file lists,
 * because both go through the same id functions.
 */
#include "registry_shape.h"

#include <glib.h>

#include "cert_util.h"

namespace bench {
namespace {

const char *const kClientServices[] = {"http", "smtp", "ftp"};

std::string make_id(const char *prefix, unsigned i, IdForm form) {
  std::string name = prefix + std::to_string(i);
  // In the mixed form odd indexes are hashed: ca0 stays as it is, while ca1 becomes the SHA-1 of
  // "ca1" in hex.
  const bool hex = form == IdForm::hex40 || (form == IdForm::mixed && i % 2 == 1);
  if (!hex) return name;
  char *sum = g_compute_checksum_for_string(G_CHECKSUM_SHA1, name.c_str(), -1);
  std::string id(sum);
  g_free(sum);
  return id;
}

std::string cert_id(const RegistryShape &shape, unsigned i) {
  return make_id("cert", i, shape.ids);
}

std::string trusted_id(const RegistryShape &shape, unsigned i) {
  return make_id("trusted", i, shape.ids);
}

// Every element followed by the list separator, as GKeyFile writes lists.
void append_list(std::string &text, const char *key, const std::string &elements) {
  text += key;
  text += '=';
  text += elements;
  text += '\n';
}

}  // namespace

unsigned RegistryShape::client_set_count() const {
  unsigned count = 0;
  for (unsigned k = 0; k < sets; ++k) count += is_client_set(k) ? 1 : 0;
  return count;
}

bool RegistryShape::is_client_set(unsigned k) const {
  if (client_sets == 0) return k % 3 == 0;
  const unsigned stride = sets / client_sets;
  // The second test drops the surplus that rounding leaves: 1000 sets with 30 client sets give
  // stride 33, so set 957 is the last one and set 990 (990 / 33 = 30) is not.
  return k % stride == 0 && k / stride < client_sets;
}

std::string RegistryShape::label() const {
  // Indexed by the enum's value, so the order must follow IdForm.
  static const char *const forms[] = {"mixed", "short", "hex40"};
  std::string text = "sets:" + std::to_string(sets) + "/cas:" + std::to_string(cas) +
                     "/ids:" + forms[static_cast<int>(ids)];
  if (client_sets != 0) text += "/client:" + std::to_string(client_sets);
  return text;
}

std::string ca_id(const RegistryShape &shape, unsigned i) { return make_id("ca", i, shape.ids); }

std::string set_name(unsigned k) { return "set" + std::to_string(k); }

unsigned middle_plain_set(const RegistryShape &shape) {
  // With every third set a client set, one step is enough: 30 sets start at 15, a client set, and
  // give 16.
  unsigned k = shape.sets / 2;
  while (shape.is_client_set(k)) ++k;
  return k;
}

// Client event sets spread over the three services; the others over a
// server set of the event function and a client set of another function.
std::string set_path(const RegistryShape &shape, unsigned k) {
  const std::string index = std::to_string(k);
  if (shape.is_client_set(k))
    return std::string("event/client/") + kClientServices[k % 9 / 3] + "/" + index;
  if (k % 2 == 0) return "event/server/http/" + index;
  return "syslog/client/tls/" + index;
}

std::string properties_text(const RegistryShape &shape) {
  std::string text = "# Installed certificates\n";
  auto add = [&text](const std::string &id, const char *type) {
    text += "[" + id + "]\ntype=" + type + "\n";
  };
  for (unsigned i = 0; i < kCertIds; ++i) add(cert_id(shape, i), cert_util_type_cert());
  for (unsigned i = 0; i < shape.cas; ++i) add(ca_id(shape, i), cert_util_type_ca());
  for (unsigned i = 0; i < kTrustedIds; ++i) add(trusted_id(shape, i), cert_util_type_trusted());
  return text;
}

std::string set_file_text(const RegistryShape &shape) {
  // Built once, since every client set holds the same full list.
  std::string all_cas;
  for (unsigned i = 0; i < shape.cas; ++i) all_cas += ca_id(shape, i) + ";";
  std::string text = "# Certificate sets\n";
  for (unsigned k = 0; k < shape.sets; ++k) {
    text += "[" + set_name(k) + "]\npath=" + set_path(shape, k) + "\n";
    if (shape.is_client_set(k)) {
      append_list(text, "ca", all_cas);
    } else {
      // The modulo keeps the index within the ids written to the properties file: set 13 holds
      // certificate 3.
      append_list(text, "cert", cert_id(shape, k % kCertIds) + ";");
      // Half of them with an empty CA list, half without one.
      if (k % 4 < 2) append_list(text, "ca", "");
      append_list(text, "trusted", trusted_id(shape, k % kTrustedIds) + ";");
    }
    text += "uid=" + std::to_string(1000 + k % 7) + "\n";
  }
  return text;
}

}  // namespace bench
