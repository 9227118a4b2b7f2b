#pragma once
// System libraries whose functions this program defines itself and passes
// on, so that a library and everything it needs load when a function of it
// is first called instead of at every start (POSIX; dlopen). The link is not
// given the library: a call to a function that no LAZY_FUNCTION defines
// fails to link instead of quietly importing it. Packages must then name
// the library as a dependency themselves.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace platform {

// A function of the library of that soname, loaded once and never unloaded;
// local, so that its symbols resolve nothing else. Raises std::runtime_error
// naming what is missing.
template <typename Function>
Function library_function(const char* soname, const char* name) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("cannot load ") + (why != nullptr ? why : soname));
  }
  void* found = ::dlsym(library, name);
  if (found == nullptr) throw std::runtime_error(std::string(soname) + " lacks " + name);
  return reinterpret_cast<Function>(found);
}

}  // namespace platform

// Defines the declared function `name`: it resolves the library's own once
// and passes the call on.
#define LAZY_FUNCTION(soname, result, name, parameters, arguments)                       \
  result name parameters {                                                               \
    static const auto real = platform::library_function<decltype(&name)>(soname, #name); \
    return real arguments;                                                               \
  }
