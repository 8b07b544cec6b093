// A library loaded when a feature first needs it, not at start-up, so that programs that never
// use it do not map it (libsndfile and its codecs, libsoxr and its OpenMP runtime, libarchive and
// the XML and ICU libraries it brings).
// Owns: one reference to the loaded library; the dynamic linker loads it once for all of them.
// Called by the encoded sinks, the resampler and the zip reader.
#pragma once

#include <dlfcn.h>

#include <string>

class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() {
    if (handle_) dlclose(handle_);
  }

  // Loads the library by its file name (with its version: "libsoxr.so.0"); false, with what went
  // wrong in *error, when it cannot be.
  bool open(const char* name, std::string* error) {
    name_ = name;
    // Never unloaded once loaded: the libraries keep allocations of their own (libgomp's, for one)
    // that would be left pointing nowhere.
    handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) return failed(error);
    return true;
  }
  // Sets *function to the library's function of that name; false, with *error, when it has none.
  template <typename Function>
  bool find(Function* function, const char* name, std::string* error) {
    *function = reinterpret_cast<Function>(dlsym(handle_, name));
    return *function != nullptr || failed(error);
  }

 private:
  bool failed(std::string* error) const {
    const char* why = dlerror();
    *error = name_ + " could not be loaded: " + (why ? why : "unknown reason");
    return false;
  }

  std::string name_;
  void* handle_ = nullptr;
};
