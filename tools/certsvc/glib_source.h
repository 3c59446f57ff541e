// A GLib source owned by one holder: destroyed (detached from its context)
// and unreferenced in one step when the holder lets it go.
#ifndef ROZEDUZARI_CERTSVC_GLIB_SOURCE_H
#define ROZEDUZARI_CERTSVC_GLIB_SOURCE_H

#include <glib.h>

#include <memory>

namespace certsvc {

struct SourceRelease {
  void operator()(GSource *source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceRelease>;

// Attaches source to context with callback and data; the holder owns it.
inline SourcePtr attach_source(GSource *source, GMainContext *context, GSourceFunc callback,
                               gpointer data) {
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context);
  return SourcePtr(source);
}

}  // namespace certsvc

#endif
