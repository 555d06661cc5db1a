// What the two stand-ins preloaded into the companion (race_on_call.cpp,
// fail_on_temporary.cpp) both need: the name of the file a descriptor has open, whether
// that is a replace's temporary file, and the real function that a wrapper passes on to.
// Each stand-in is a shared object of its own, loaded alone, so this is compiled into each.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The name (the last part of the path) of the file that fd has open; empty when unknown.
// The buffer is the caller's, so that the call stays free of allocation.
std::string_view nameOf(int fd, char (&target)[4096]) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return {};
  const std::string_view path(target, static_cast<std::size_t>(length));
  return path.substr(path.rfind('/') + 1);
}

// Whether fd has a replace's temporary file open, a name ".NAME.quillmere-XXXXXX".
bool isTemporary(int fd) {
  char target[4096];
  const std::string_view name = nameOf(fd, target);
  return name.starts_with('.') && name.find(".quillmere-") != std::string_view::npos;
}

// The next definition of the function name after this object's: the C library's.
template <class Function>
Function next(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof found);
  std::memcpy(&function, &found, sizeof function);
  return function;
}

}  // namespace
