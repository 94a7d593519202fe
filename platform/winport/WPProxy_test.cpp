#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "winport.h"

namespace {

const char* const kNames[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};

struct ProxyCase {
  const char* values[6];  // in the order of kNames; nullptr: unset
  const wchar_t* proxy;
  const wchar_t* bypass;
};

std::wstring OrEmpty(LPCWSTR s) { return s ? s : L"<none>"; }

TEST(WPProxy, FromTheEnvironment) {
  const ProxyCase cases[] = {
      {{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, nullptr, nullptr},
      {{"http://proxy.local:3128/", nullptr, nullptr, nullptr, nullptr, nullptr}, L"proxy.local:3128", nullptr},
      {{nullptr, "HTTP://UP:8080", nullptr, nullptr, nullptr, nullptr}, L"UP:8080", nullptr},
      {{"http://lower:1", "http://upper:2", nullptr, nullptr, nullptr, nullptr}, L"lower:1", nullptr},
      {{nullptr, nullptr, "http://user:secret@p:80", nullptr, nullptr, nullptr}, L"p:80", nullptr},
      {{"http://a:1", nullptr, "http://a:1", nullptr, nullptr, nullptr}, L"a:1", nullptr},
      {{"http://s:443", nullptr, nullptr, "http://h:80", nullptr, nullptr}, L"http=h:80;https=s:443", nullptr},
      {{nullptr, nullptr, nullptr, nullptr, "localhost, .corp ,10.0.0.1", nullptr}, nullptr,
       L"localhost;.corp;10.0.0.1"},
      {{nullptr, nullptr, nullptr, nullptr, nullptr, "*"}, nullptr, L"*"},
  };
  std::string saved[6];
  bool had[6];
  for (int i = 0; i < 6; ++i) {
    const char* v = getenv(kNames[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const ProxyCase& c : cases) {
    for (int i = 0; i < 6; ++i) {
      if (c.values[i])
        setenv(kNames[i], c.values[i], 1);
      else
        unsetenv(kNames[i]);
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    EXPECT_FALSE(config.fAutoDetect);
    EXPECT_EQ(config.lpszAutoConfigUrl, nullptr);
    EXPECT_EQ(OrEmpty(config.lpszProxy), OrEmpty(c.proxy));
    EXPECT_EQ(OrEmpty(config.lpszProxyBypass), OrEmpty(c.bypass));
    EXPECT_EQ(GlobalFree(config.lpszProxy), nullptr);
    GlobalFree(config.lpszProxyBypass);
  }
  for (int i = 0; i < 6; ++i) {
    if (had[i])
      setenv(kNames[i], saved[i].c_str(), 1);
    else
      unsetenv(kNames[i]);
  }
  EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(nullptr));
}

}  // namespace
