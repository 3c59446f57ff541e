/*
 * For records outside set_table, which would free its own again.
 */
#include "rozeduzari.h"
#include "sets/cert_set_record.h"

void cert_set_destroy_set(CertSet *set) noexcept { rozeduzari::free_cert_set(set); }
