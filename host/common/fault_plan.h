// Failure injection shared by the host platform libraries' control headers:
// a table of named functions, each with a call count and an armed failure.
#ifndef ROZEDUZARI_HOST_FAULT_PLAN_H
#define ROZEDUZARI_HOST_FAULT_PLAN_H

namespace host {

// Counts the calls of named functions and says which call is to fail.
// nth > 0 arms the nth call from now (once); nth < 0 fails every call from
// now; nth == 0 disarms.
class FaultPlan {
 public:
  void reset();
  void arm(const char *function, int nth);
  int calls(const char *function) const;
  // Counts one call of function; true when that call is to fail.
  bool fails(const char *function);
};

// The plan of the library that this file is compiled into.
FaultPlan &fault_plan();

}  // namespace host

#endif
