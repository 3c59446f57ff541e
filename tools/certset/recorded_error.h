// The error that the library recorded with the certificate utility.
#ifndef CERTSET_RECORDED_ERROR_H
#define CERTSET_RECORDED_ERROR_H

#include <string>

namespace certset {

struct RecordedError {
  int code;  // 0 while nothing is recorded
  std::string message;
};

RecordedError recorded_error();

}  // namespace certset

#endif
