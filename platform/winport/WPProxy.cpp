// The user's proxy settings, from the usual environment variables.
#include <cstdlib>
#include <cstring>
#include <string>

#include "WPInternal.h"

namespace winport {

namespace {

std::string FromEnvironment(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if (!value || !*value) value = std::getenv(upper);
  return value ? std::string(value) : std::string();
}

// "http://user:secret@host:3128/" -> "host:3128". Credentials are dropped so
// that they never travel in the proxy text.
std::string HostPort(std::string url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos) url.erase(0, scheme + 3);
  const size_t path = url.find('/');
  if (path != std::string::npos) url.resize(path);
  const size_t at = url.rfind('@');
  if (at != std::string::npos) url.erase(0, at + 1);
  return url;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

LPWSTR NewWide(const std::string& text) {
  if (text.empty()) return nullptr;
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return nullptr;
  auto* out = static_cast<LPWSTR>(std::calloc(static_cast<size_t>(n), sizeof(WCHAR)));
  if (!out) throw std::bad_alloc();
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out, n);
  return out;
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* pProxyConfig) {
  if (!pProxyConfig) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memset(pProxyConfig, 0, sizeof *pProxyConfig);
  return Guard(FALSE, [&] {
    const std::string https = HostPort(FromEnvironment("https_proxy", "HTTPS_PROXY"));
    const std::string http = HostPort(FromEnvironment("http_proxy", "HTTP_PROXY"));
    std::string proxy;
    if (!https.empty() && !http.empty() && https != http)
      proxy = "http=" + http + ";https=" + https;
    else
      proxy = !https.empty() ? https : http;
    std::string bypass;
    const std::string noProxy = FromEnvironment("no_proxy", "NO_PROXY");
    size_t start = 0;
    while (start <= noProxy.size()) {
      size_t comma = noProxy.find(',', start);
      if (comma == std::string::npos) comma = noProxy.size();
      const std::string host = Trim(noProxy.substr(start, comma - start));
      if (!host.empty()) bypass += (bypass.empty() ? "" : ";") + host;
      start = comma + 1;
    }
    LPWSTR proxyText = NewWide(proxy);
    LPWSTR bypassText = nullptr;
    try {
      bypassText = NewWide(bypass);
    } catch (...) {
      std::free(proxyText);
      throw;
    }
    pProxyConfig->lpszProxy = proxyText;
    pProxyConfig->lpszProxyBypass = bypassText;
    return TRUE;
  });
}

HANDLE GlobalFree(HANDLE hMem) {
  std::free(hMem);
  return nullptr;
}

}  // extern "C"
