// The variables through which the host certificate utility is placed and
// tuned; each is read again at every use.
#ifndef VEVARODEROV_ENVIRONMENT_H
#define VEVARODEROV_ENVIRONMENT_H

#include <glib.h>

namespace vevaroderov {

// The base directory below which every file of the utility lives.
const char *base_dir();
// The decimal value of variable, or fallback when it is unset or not a
// number in 0..max.
guint64 env_number(const char *variable, guint64 fallback, guint64 max);

}  // namespace vevaroderov

#endif
