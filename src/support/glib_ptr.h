// Ownership of GLib objects written in types, so that what a function takes
// is released on every path.
#ifndef ROZEDUZARI_SUPPORT_GLIB_PTR_H
#define ROZEDUZARI_SUPPORT_GLIB_PTR_H

#include <glib.h>

#include <memory>

#include "platform/cert_util.h"

namespace rozeduzari {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T *p) const {
    Release(p);
  }
};

using UniqueString = std::unique_ptr<char, ReleaseWith<g_free>>;
using UniqueStrv = std::unique_ptr<char *, ReleaseWith<g_strfreev>>;
using UniqueKeyFile = std::unique_ptr<GKeyFile, ReleaseWith<g_key_file_free>>;
using UniqueHashTable = std::unique_ptr<GHashTable, ReleaseWith<g_hash_table_unref>>;
// A pointer array of owned strings with no element free function.
using UniqueStringArray = std::unique_ptr<GPtrArray, ReleaseWith<cert_util_ptr_array_destroy>>;

// A GError out-parameter that frees what it holds.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot &) = delete;
  ErrorSlot &operator=(const ErrorSlot &) = delete;
  ~ErrorSlot() { clear(); }

  // The address to pass to a GLib call; any earlier error is freed first.
  GError **out() {
    clear();
    return &error_;
  }
  GError *get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  int code() const { return error_ ? error_->code : 0; }
  const char *message() const { return error_ ? error_->message : ""; }
  bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
  void clear() { g_clear_error(&error_); }

 private:
  GError *error_ = nullptr;
};

}  // namespace rozeduzari

#endif
