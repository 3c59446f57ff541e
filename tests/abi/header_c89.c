/* The public header as a strict C89 compiler sees it, included twice. */
#include "rozeduzari.h"

int main(void) {
  CertSet set;
  set.uid = 0;
  set.name = 0;
  /* Closed registry: the queries answer "none". */
  return cert_set_size() == 0 && cert_set_lookup("x") == 0 && debug == 0 && set.uid == 0 ? 0 : 1;
}
