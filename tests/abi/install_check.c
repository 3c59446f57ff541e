/* Built against an installed copy of the library, through its pkg-config
 * file: the header, the library and its exported variable are found. */
#include <rozeduzari.h>
#include <stdio.h>

int main(void) {
  if (cert_set_size() != 0 || cert_set_is_ca("x") != 0 || debug != 0) return 1;
  cert_set_destroy();
  puts("installed library works");
  return 0;
}
