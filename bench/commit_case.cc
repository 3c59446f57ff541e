#include "commit_case.h"

#include <glib.h>

#include <string>

#include "registry_shape.h"
#include "vedevizevuZ_control.h"

namespace bench {

void answer_in_process() {
  cert_msg_control_reset();
  cert_msg_control_set_handler([](const cert_msg_control_op *, size_t, void *) { return 1; },
                               nullptr);
}

OneIdCommit::OneIdCommit(Mode mode) {
  Workspace &workspace = Workspace::current();
  workspace.open(mode);
  answer_in_process();
  set_ = cert_set_lookup(set_name(middle_plain_set(workspace.shape())).c_str());
  // The set's directory, where the server enables its ids.
  g_mkdir_with_parents(
      (std::string(g_getenv("VEVARODEROV_BASE")) + "/certs/" + cert_set_get_path(set_)).c_str(),
      0750);
  original_ = cert_set_get_trusted(set_);
  expected_update_ = mode == Mode::client ? 1 : 0;
}

OneIdCommit::~OneIdCommit() {
  cert_set_insert_trusted(set_, original_);
  g_strfreev(original_);
  Workspace::current().restore_set_file();
}

bool OneIdCommit::run() {
  CertSet *before = cert_set_copy_set(set_);
  char *none[] = {nullptr};
  cert_set_insert_trusted(set_, taken_ ? original_ : none);
  taken_ = !taken_;
  int updated = 0;
  const bool committed = cert_set_write(before, set_, &updated) == 0 && updated == expected_update_;
  cert_set_destroy_set(before);
  return committed;
}

}  // namespace bench
