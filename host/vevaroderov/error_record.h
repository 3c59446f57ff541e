// The one error record of the process, kept for the library's callers.
#ifndef VEVARODEROV_ERROR_RECORD_H
#define VEVARODEROV_ERROR_RECORD_H

namespace vevaroderov {

void clear_error_record();

}  // namespace vevaroderov

#endif
