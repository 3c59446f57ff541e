// The few pieces of the C++ runtime that the library and the host platform
// libraries use, so that they need libc and GLib at run time and no C++
// runtime (on a small target that is a megabyte for a C library).
//
// They are built without exceptions and RTTI, and link this archive with
// --exclude-libs, so that every definition here stays local to the library
// that links it: a program's own operator new and runtime are untouched,
// and no memory crosses a library boundary through them (the C ABI hands
// out only GLib allocations).
//
// What is here and why it is written by hand: libstdc++ keeps these out of
// its headers, in libstdc++.so and libsupc++, and GLib has no drop-in form.
#include <glib.h>

#include <cstddef>
#include <memory>
#include <new>

// Allocation through GLib: g_malloc aborts when memory runs out, so new
// never returns NULL and never throws, the way the library treats every
// other allocation.
void *operator new(std::size_t size) { return g_malloc(size != 0 ? size : 1); }
void *operator new[](std::size_t size) { return g_malloc(size != 0 ? size : 1); }
void operator delete(void *p) noexcept { g_free(p); }
void operator delete[](void *p) noexcept { g_free(p); }
void operator delete(void *p, std::size_t) noexcept { g_free(p); }
void operator delete[](void *p, std::size_t) noexcept { g_free(p); }

// The standard library's headers report a broken precondition (a length
// past max_size(), an index out of range) through these; without
// exceptions the only answer is to stop, as an assertion would.
namespace std {
void __throw_bad_alloc() { g_error("out of memory"); }
void __throw_bad_array_new_length() { g_error("array length too large"); }
void __throw_length_error(const char *what) { g_error("length error: %s", what); }
void __throw_logic_error(const char *what) { g_error("logic error: %s", what); }
void __throw_out_of_range(const char *what) { g_error("out of range: %s", what); }
void __throw_out_of_range_fmt(const char *what, ...) { g_error("out of range: %s", what); }
void __throw_invalid_argument(const char *what) { g_error("invalid argument: %s", what); }
void __throw_system_error(int code) { g_error("system error %d", code); }
// _GLIBCXX_ASSERTIONS's checks (an index past the end, front() of an empty
// container).
void __glibcxx_assert_fail(const char *file, int line, const char *function,
                           const char *condition) noexcept {
  g_error("%s:%d: %s: assertion failed: %s", file, line, function, condition);
}
}  // namespace std

// std::allocator<char>, which libstdc++ declares instantiated in
// libstdc++.so; an unoptimised build calls its members instead of inlining
// them.
template class std::allocator<char>;

// Guards of function-local statics (the generic Itanium C++ ABI: the first
// byte of the 64-bit guard is non-zero once the object is initialised, and
// the compiler reads it inline before calling here). Byte 1 marks an
// initialisation in progress; a thread that finds it set waits for the
// initialising thread to finish or to abandon the attempt.
namespace {
GMutex guard_mutex;
GCond guard_done;
}  // namespace

extern "C" {
int __cxa_guard_acquire(guint64 *guard) {
  auto *bytes = reinterpret_cast<unsigned char *>(guard);
  g_mutex_lock(&guard_mutex);
  for (;;) {
    if (__atomic_load_n(&bytes[0], __ATOMIC_ACQUIRE) != 0) {
      g_mutex_unlock(&guard_mutex);
      return 0;
    }
    if (bytes[1] == 0) break;
    g_cond_wait(&guard_done, &guard_mutex);
  }
  bytes[1] = 1;
  g_mutex_unlock(&guard_mutex);
  return 1;
}

void __cxa_guard_release(guint64 *guard) {
  auto *bytes = reinterpret_cast<unsigned char *>(guard);
  g_mutex_lock(&guard_mutex);
  bytes[1] = 0;
  __atomic_store_n(&bytes[0], 1, __ATOMIC_RELEASE);
  g_cond_broadcast(&guard_done);
  g_mutex_unlock(&guard_mutex);
}

void __cxa_guard_abort(guint64 *guard) {
  auto *bytes = reinterpret_cast<unsigned char *>(guard);
  g_mutex_lock(&guard_mutex);
  bytes[1] = 0;
  g_cond_broadcast(&guard_done);
  g_mutex_unlock(&guard_mutex);
}

// Called through a pure virtual function's vtable slot; nothing here has
// one today, so reaching it is a broken object.
void __cxa_pure_virtual() { g_error("pure virtual function called"); }
}
