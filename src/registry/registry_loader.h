// The steps of load_registry, each in its own file.
#ifndef ROZEDUZARI_REGISTRY_REGISTRY_LOADER_H
#define ROZEDUZARI_REGISTRY_REGISTRY_LOADER_H

#include <glib.h>

#include "support/bounded_file.h"
#include "support/glib_ptr.h"
#include "support/set_file_text.h"

namespace rozeduzari {

enum class ConfFile { properties, sets };

// Loads path with comments kept: a regular file only, read whole, without
// waiting at a FIFO, and no larger than kLargestConfFile. A file holding a
// NUL byte fails. An empty properties file loads as a key file without
// groups, and so does one that the reader refuses as "File is empty"; an
// empty set file fails. A failure gives nullptr and fills error.
UniqueKeyFile open_conf_file(const char *path, ConfFile which, ErrorSlot &error);
// True for the key-file reader's code-1 "File is empty" error, in its
// original or its translated wording.
bool is_empty_file_error(const GError *error);

// Loads the properties file into new id tables (which keep the ids read
// before a bad group). 0, or 1 after reporting the failure.
int read_properties_file();
// Creates the three id tables, empty, in the order cert, ca, trusted.
void create_id_tables();

// Loads the set file into set_table, which must exist. 0, or 1 after
// reporting the failure; the sets read before it stay registered.
int read_set_file();
// Reads the string list key of group and stores it decoded through list,
// which a missing key leaves alone. 1 on a read error (logged) or an element
// that does not decode; the elements decoded before it stay in *list.
int read_decoded_list(char ***list, GKeyFile *file, const char *group, const char *key);

}  // namespace rozeduzari

#endif
