// Marks the functions that a host library exports (the libraries are built
// with hidden visibility, so that each keeps its own fault plan).
#ifndef ROZEDUZARI_HOST_EXPORT_H
#define ROZEDUZARI_HOST_EXPORT_H

#define HOST_EXPORT __attribute__((visibility("default")))

#endif
