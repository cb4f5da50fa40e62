// Stack size of the threads qavhost's web server starts.
//
// CivetWeb as Debian builds it gives each worker thread a 100 KiB stack,
// fixed when the library was compiled. The plug-ins' pages run on those
// threads and keep paths of 4096 bytes (several at a time) on the stack, which
// is too tight, and far too tight for a sanitizer build. The executable's own
// definition stands in for the C library's in every library of the process:
// a request below 128 KiB (CivetWeb's) gets 2 MiB; others are kept as asked.
#include <dlfcn.h>
#include <pthread.h>

#include <cstddef>

namespace {

constexpr size_t kSmall = size_t{128} << 10;
constexpr size_t kRaised = size_t{2} << 20;

using SetStackSize = int (*)(pthread_attr_t*, size_t);

SetStackSize Next() {
  static const SetStackSize next =
      reinterpret_cast<SetStackSize>(dlsym(RTLD_NEXT, "pthread_attr_setstacksize"));
  return next;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_attr_setstacksize(
    pthread_attr_t* attr, size_t size) {
  SetStackSize next = Next();
  if (next == nullptr) return 0;  // keep the default stack
  return next(attr, size < kSmall ? kRaised : size);
}
