/* Lists the certificate sets of the registry with their paths.
 *   cc example.c $(pkg-config --cflags --libs rozeduzari) -o example */
#include <glib.h>
#include <rozeduzari.h>
#include <stdio.h>

int main(void) {
  char **names;
  int i;
  if (cert_set_init(0) != 0) {
    cert_set_destroy(); /* a failed init may still hold the lock */
    fprintf(stderr, "example: the registry did not open; 'certset list' says why\n");
    return 1;
  }
  names = cert_set_names();
  for (i = 0; names[i] != NULL; i++)
    printf("%s %s\n", names[i], cert_set_get_path(cert_set_lookup(names[i])));
  g_strfreev(names);
  cert_set_destroy();
  return 0;
}
