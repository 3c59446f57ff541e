// The public header from C++17, included twice: C functions that are noexcept.
#include "rozeduzari.h"

static_assert(noexcept(cert_set_size()), "exported functions are noexcept");

int main() { return cert_set_size() == 0 && cert_set_lookup("x") == nullptr ? 0 : 1; }
