// The steps of making a new set: choosing its index under its base and
// preparing its directory below the certificate root.
#ifndef ROZEDUZARI_SETS_SET_CREATION_H
#define ROZEDUZARI_SETS_SET_CREATION_H

#include <cstddef>

#include "rozeduzari.h"

namespace rozeduzari {

// The index written in the path of a set counted for a base of base_length
// bytes, read as strtol reads base 10 from one character past the base's
// length; 0 when the path ends before that point.
long read_set_index(const char *path, std::size_t base_length);

// The smallest index that no registered set counted for base (its path holds
// base at any place) uses.
unsigned int choose_set_index(const char *base);

// Makes the directory of the set's path below the certificate root, owned
// like its parent. Failures are reported or logged here; the set stays.
void provision_set_directory(const CertSet *set);

}  // namespace rozeduzari

#endif
