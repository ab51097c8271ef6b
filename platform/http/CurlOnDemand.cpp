// The libcurl functions the program calls, loaded with the library on the first call: a run
// that speaks no HTTP and sends no mail never maps libcurl and the thirty libraries it brings
// (LDAP, Kerberos, a second TLS library ...), about 4 MB of every run's memory otherwise.
// Nothing links libcurl itself; these definitions stand in for its own.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct CurlFunctions {
  CURLcode (*globalInit)(long);
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  void (*easyCleanup)(CURL*);
  void (*easyReset)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

CurlFunctions LoadedFunctions() {
  CurlFunctions functions{};
  // Kept for the process's life: handles of it may live until the end.
  void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return {};
  const bool complete = Find(library, "curl_global_init", functions.globalInit) &&
                        Find(library, "curl_easy_init", functions.easyInit) &&
                        Find(library, "curl_easy_setopt", functions.easySetopt) &&
                        Find(library, "curl_easy_perform", functions.easyPerform) &&
                        Find(library, "curl_easy_cleanup", functions.easyCleanup) &&
                        Find(library, "curl_easy_reset", functions.easyReset) &&
                        Find(library, "curl_easy_getinfo", functions.easyGetinfo) &&
                        Find(library, "curl_easy_strerror", functions.easyStrerror) &&
                        Find(library, "curl_slist_append", functions.slistAppend) &&
                        Find(library, "curl_slist_free_all", functions.slistFreeAll);
  return complete ? functions : CurlFunctions{};
}

// Null members when the library cannot be loaded: every call then fails as libcurl's own
// fail when it cannot start (no handle, CURLE_FAILED_INIT).
const CurlFunctions& Curl() {
  static const CurlFunctions functions = LoadedFunctions();
  return functions;
}

bool Loaded() {
  return Curl().easyInit != nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return Loaded() ? Curl().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  return Loaded() ? Curl().easyInit() : nullptr;
}

// The option's number says the type of its value, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (!Loaded()) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = Curl().easySetopt(curl, option, va_arg(values, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = Curl().easySetopt(curl, option, va_arg(values, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = Curl().easySetopt(curl, option, va_arg(values, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = Curl().easySetopt(curl, option, va_arg(values, curl_off_t));
  } else {
    result = Curl().easySetopt(curl, option, va_arg(values, void*));
  }
  va_end(values);
  return result;
}

CURLcode curl_easy_perform(CURL* curl) {
  return Loaded() ? Curl().easyPerform(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
  if (Loaded()) Curl().easyCleanup(curl);
}

void curl_easy_reset(CURL* curl) {
  if (Loaded()) Curl().easyReset(curl);
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  if (!Loaded()) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, info);
  void* const target = va_arg(values, void*);
  va_end(values);
  return Curl().easyGetinfo(curl, info, target);
}

const char* curl_easy_strerror(CURLcode code) {
  return Loaded() ? Curl().easyStrerror(code) : "The HTTP library libcurl.so.4 cannot be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Loaded() ? Curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (Loaded()) Curl().slistFreeAll(list);
}

}  // extern "C"
