// Exits 0 when this process gets the registry lock, 1 when it is refused.
#include "cert_util.h"

int main() {
  int handle = -1;
  return cert_util_lock(&handle, cert_util_get_cert_set_conf_full()) == 0 ? 0 : 1;
}
