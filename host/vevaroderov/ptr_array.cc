/*
 * Frees the elements, then the array, which must have no element free function of its own.
 */
#include "cert_util.h"
#include "host_export.h"

HOST_EXPORT GPtrArray *cert_util_ptr_array_destroy(GPtrArray *array) {
  if (!array) return nullptr;
  for (guint i = 0; i < array->len; ++i) g_free(g_ptr_array_index(array, i));
  g_ptr_array_free(array, TRUE);
  return nullptr;
}
