/*
 * Sets up one commit that can be repeated: the constructor prepares a list with and without its
 * middle id, edit puts one of the two into the set, and commit writes the change. Each commit
 * needs an edit first, which makes the copy that commit passes on and frees. The destructor puts
 * the full list and the set file back.
 */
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

OneIdCommit::OneIdCommit(Mode mode, ChangedList list) : list_(list) {
  Workspace &workspace = Workspace::current();
  workspace.open(mode);
  answer_in_process();
  const unsigned k =
      list == ChangedList::trusted_of_plain_set ? middle_plain_set(workspace.shape()) : 0;
  set_ = cert_set_lookup(set_name(k).c_str());
  // The set's directory, where the server enables its ids.
  g_mkdir_with_parents(
      (std::string(g_getenv("VEVARODEROV_BASE")) + "/certs/" + cert_set_get_path(set_)).c_str(),
      0750);
  original_ = list == ChangedList::trusted_of_plain_set ? cert_set_get_trusted(set_)
                                                        : cert_set_get_ca(set_);
  const guint length = g_strv_length(original_);
  // These slots hold length - 1 ids and the terminating null: of 3 ids, the one at index 1 goes.
  // The strings still belong to original_, so the destructor frees only this array.
  shortened_ = g_new0(char *, length);
  for (guint i = 0, j = 0; i < length; ++i)
    if (i != length / 2) shortened_[j++] = original_[i];
  expected_update_ = mode == Mode::client ? 1 : 0;
}

OneIdCommit::~OneIdCommit() {
  insert(original_);
  g_free(shortened_);
  g_strfreev(original_);
  Workspace::current().restore_set_file();
}

void OneIdCommit::insert(char **list) const {
  if (list_ == ChangedList::trusted_of_plain_set)
    cert_set_insert_trusted(set_, list);
  else
    cert_set_insert_ca(set_, list);
}

void OneIdCommit::edit() {
  // Copied before the insert, so that before_ and set_ differ by the one id when commit runs.
  before_ = cert_set_copy_set(set_);
  insert(taken_ ? original_ : shortened_);
  taken_ = !taken_;
}

bool OneIdCommit::commit() {
  int updated = 0;
  const bool committed =
      cert_set_write(before_, set_, &updated) == 0 && updated == expected_update_;
  cert_set_destroy_set(before_);
  before_ = nullptr;
  return committed;
}

}  // namespace bench
