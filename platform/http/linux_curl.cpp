// The libcurl entry points the HTTP client calls, each forwarding to the
// library opened at the first request. The program does not link libcurl, so
// start-up maps neither it nor the TLS, LDAP, SSH and Kerberos libraries it
// links.
#include <curl/curl.h>

#include <cstdarg>

#include "platform/http/curl_library.hpp"

constinit bm::os::LazyLibrary bm::http::curl_library("libcurl.so.4");

#define BM_CURL_ENTRY(name) BM_LAZY_ENTRY(bm::http::curl_library, name)

// The names in parentheses: curl.h may define the variadic two as macros.
// Their last named parameter is curl.h's enum, as the declarations must have
// it; on our targets va_start does not depend on its type, which clang warns of.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif
extern "C" {

CURLcode curl_global_init(long flags) {
  BM_CURL_ENTRY(curl_global_init);
  return entry(flags);
}

CURL* curl_easy_init() {
  BM_CURL_ENTRY(curl_easy_init);
  return entry();
}

CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  BM_CURL_ENTRY(curl_easy_setopt);
  // An option's number says the type of its one argument, as libcurl reads it.
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) code = entry(handle, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT) code = entry(handle, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_OFF_T) code = entry(handle, option, va_arg(args, void (*)()));
  else if (option < CURLOPTTYPE_BLOB) code = entry(handle, option, va_arg(args, curl_off_t));
  else code = entry(handle, option, va_arg(args, void*));
  va_end(args);
  return code;
}

CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  BM_CURL_ENTRY(curl_easy_getinfo);
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // always where the answer goes
  va_end(args);
  return entry(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) {
  BM_CURL_ENTRY(curl_easy_perform);
  return entry(handle);
}

void curl_easy_cleanup(CURL* handle) {
  BM_CURL_ENTRY(curl_easy_cleanup);
  entry(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  BM_CURL_ENTRY(curl_easy_strerror);
  return entry(code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  BM_CURL_ENTRY(curl_slist_append);
  return entry(list, text);
}

void curl_slist_free_all(curl_slist* list) {
  BM_CURL_ENTRY(curl_slist_free_all);
  entry(list);
}

}  // extern "C"
