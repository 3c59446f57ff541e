// Sets (or unsets) an environment variable for one scope.
#ifndef ROZEDUZARI_TESTS_HOST_UTIL_SCOPED_ENV_H
#define ROZEDUZARI_TESTS_HOST_UTIL_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>

// Saves the variable's earlier value on construction and puts it back on destruction; a null value
// unsets the variable.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    // Copied at once, since setenv may invalidate the pointer.
    if (const char *old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Empty when the variable was unset, which differs from an empty value.
  std::optional<std::string> old_;
};

#endif
