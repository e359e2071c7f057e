// The transfer library, loaded when the first transfer starts rather than with the program.
//
// Loading it and the libraries it pulls in (HTTP/2, SSH, LDAP, Kerberos, ...) takes a good part of the
// program's start, and the first window needs none of it. A file that makes transfers includes this
// header instead of <curl/curl.h>: the library's function names then stand for the calls below, each of
// which goes through the loaded library, and the calls read as the library's documentation writes them.
// Until `curl_global_init` has answered CURLE_OK, no other of them may be called.
#pragma once

#include <curl/curl.h>

namespace base {

// The library's entry points, resolved together; nothing when the library or any of them is missing.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  void (*free)(void*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
};

// Loads the library on the first call (from any thread; once); nullptr when it cannot be loaded.
const CurlLibrary* curl_library();

namespace curl_calls {

// Answers CURLE_FAILED_INIT when the library cannot be loaded.
inline CURLcode global_init(long flags) {
  const CurlLibrary* curl = curl_library();
  return curl != nullptr ? curl->global_init(flags) : CURLE_FAILED_INIT;
}
inline CURL* easy_init() {
  return curl_library()->easy_init();
}
inline void easy_cleanup(CURL* easy) {
  curl_library()->easy_cleanup(easy);
}
template <class Value>
CURLcode easy_setopt(CURL* easy, CURLoption option, Value value) {
  return curl_library()->easy_setopt(easy, option, value);
}
template <class Out>
CURLcode easy_getinfo(CURL* easy, CURLINFO info, Out out) {
  return curl_library()->easy_getinfo(easy, info, out);
}
inline CURLcode easy_perform(CURL* easy) {
  return curl_library()->easy_perform(easy);
}
inline const char* easy_strerror(CURLcode code) {
  return curl_library()->easy_strerror(code);
}
inline void free(void* p) {
  curl_library()->free(p);
}
inline curl_slist* slist_append(curl_slist* list, const char* text) {
  return curl_library()->slist_append(list, text);
}
inline void slist_free_all(curl_slist* list) {
  curl_library()->slist_free_all(list);
}
inline CURLU* url() {
  return curl_library()->url();
}
inline void url_cleanup(CURLU* url) {
  curl_library()->url_cleanup(url);
}
inline CURLUcode url_get(const CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  return curl_library()->url_get(url, part, out, flags);
}
inline CURLUcode url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return curl_library()->url_set(url, part, text, flags);
}
inline const char* url_strerror(CURLUcode code) {
  return curl_library()->url_strerror(code);
}

}  // namespace curl_calls
}  // namespace base

// The header's type-checking forms of these two are macros of the same names.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_global_init ::base::curl_calls::global_init
#define curl_easy_init ::base::curl_calls::easy_init
#define curl_easy_cleanup ::base::curl_calls::easy_cleanup
#define curl_easy_setopt ::base::curl_calls::easy_setopt
#define curl_easy_getinfo ::base::curl_calls::easy_getinfo
#define curl_easy_perform ::base::curl_calls::easy_perform
#define curl_easy_strerror ::base::curl_calls::easy_strerror
#define curl_free ::base::curl_calls::free
#define curl_slist_append ::base::curl_calls::slist_append
#define curl_slist_free_all ::base::curl_calls::slist_free_all
#define curl_url ::base::curl_calls::url
#define curl_url_cleanup ::base::curl_calls::url_cleanup
#define curl_url_get ::base::curl_calls::url_get
#define curl_url_set ::base::curl_calls::url_set
#define curl_url_strerror ::base::curl_calls::url_strerror
