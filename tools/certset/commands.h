// One function per command; each returns the exit status.
#ifndef CERTSET_COMMANDS_H
#define CERTSET_COMMANDS_H

#include "command_line.h"

namespace certset {

// Gives the commands one shared signature, the type of the `run` pointer in `CommandDef`, so that
// a table entry can hold any of them and a caller can start it without knowing which it is. A
// function whose parameters or return type differ no longer fits that field.
int run_init(const Invocation &invocation);
int run_list(const Invocation &invocation);
int run_show(const Invocation &invocation);
int run_certs(const Invocation &invocation);
int run_kind(const Invocation &invocation);
int run_create(const Invocation &invocation);
int run_set(const Invocation &invocation);
int run_remove(const Invocation &invocation);
int run_delete(const Invocation &invocation);
int run_save(const Invocation &invocation);
int run_add_ca(const Invocation &invocation);
int run_remove_ca(const Invocation &invocation);
int run_in_use(const Invocation &invocation);
int run_check(const Invocation &invocation);
int run_repair(const Invocation &invocation);
int run_history(const Invocation &invocation);
int run_export(const Invocation &invocation);
int run_apply(const Invocation &invocation);
// Help has the same parameter list as the rest, since its table entry could not point to it
// otherwise.
int run_help(const Invocation &invocation);

}  // namespace certset

#endif
