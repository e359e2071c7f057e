#include "base/curl_library.h"

#include <dlfcn.h>

namespace base {
namespace {

// The soname the program was built against: the same library the linker would have bound.
constexpr const char* kSoname = "libcurl.so.4";

template <class F>
bool resolve(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

const CurlLibrary* load() {
  void* library = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static CurlLibrary curl{};
  const bool complete =
      resolve(library, "curl_global_init", curl.global_init) &&
      resolve(library, "curl_easy_init", curl.easy_init) &&
      resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
      resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
      resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
      resolve(library, "curl_easy_perform", curl.easy_perform) &&
      resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
      resolve(library, "curl_free", curl.free) && resolve(library, "curl_slist_append", curl.slist_append) &&
      resolve(library, "curl_slist_free_all", curl.slist_free_all) &&
      resolve(library, "curl_url", curl.url) && resolve(library, "curl_url_cleanup", curl.url_cleanup) &&
      resolve(library, "curl_url_get", curl.url_get) && resolve(library, "curl_url_set", curl.url_set) &&
      resolve(library, "curl_url_strerror", curl.url_strerror);
  // The library stays loaded for the life of the process, whatever happens: its handles may be in use.
  return complete ? &curl : nullptr;
}

}  // namespace

const CurlLibrary* curl_library() {
  static const CurlLibrary* const loaded = load();
  return loaded;
}

}  // namespace base
