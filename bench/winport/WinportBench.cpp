// Costs of the winport calls the suite makes most: settings reads and
// writes, and code-page conversions of short texts.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "winport.h"

namespace {

// Times registry-style settings calls against a temporary file, and code-page conversions of
// generated text. SettingsFile and LargeKeyFile each make a scratch directory, point the settings
// path at a file in it and hand the benchmark an open key; their destructors close the key, clear
// the path and delete the directory. The path is set through a free function, not per key, so two
// of these objects must not be alive at once. The conversion benchmarks use no file: their text
// comes from Cyrillic1251 or Utf8Text and is built before the timed loop.
class SettingsFile {
 public:
  SettingsFile() {
    char pattern[] = "/tmp/winport-bench-XXXXXX";
    m_dir = mkdtemp(pattern);
    RegSetRegFilePath((m_dir + "/settings.ini").c_str());
    RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Bench\\Group", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                   nullptr);
    for (int i = 0; i < 50; ++i) {
      const std::string name = "Value" + std::to_string(i);
      DWORD v = static_cast<DWORD>(i);
      RegSetValueEx(m_key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
  }
  ~SettingsFile() {
    RegCloseKey(m_key);
    RegSetRegFilePath(nullptr);
    if (system(("rm -rf '" + m_dir + "'").c_str()) != 0) {
    }
  }
  HKEY Key() const { return m_key; }

 private:
  std::string m_dir;
  HKEY m_key = nullptr;
};

void BM_RegQueryDword(benchmark::State& state) {
  SettingsFile file;
  for (auto _ : state) {
    // The query takes the buffer size in and gives the data size back through size, so it is set
    // afresh for each call.
    DWORD v = 0, size = sizeof v;
    benchmark::DoNotOptimize(
        RegQueryValueEx(file.Key(), "Value25", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size));
  }
}
BENCHMARK(BM_RegQueryDword);

void BM_RegSetDword(benchmark::State& state) {
  SettingsFile file;
  DWORD v = 0;
  for (auto _ : state) {
    // No write repeats the number already stored: Value25 starts at 25, the first pass writes 1,
    // the next 2.
    ++v;
    benchmark::DoNotOptimize(
        RegSetValueEx(file.Key(), "Value25", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v));
  }
}
BENCHMARK(BM_RegSetDword)->Unit(benchmark::kMicrosecond);

// A settings file whose one key holds `count` DWORD values, written as text
// so that the set-up does not depend on the speed being measured.
class LargeKeyFile {
 public:
  explicit LargeKeyFile(int count) {
    char pattern[] = "/tmp/winport-bench-XXXXXX";
    m_dir = mkdtemp(pattern);
    m_path = m_dir + "/large.ini";
    std::string text = "\n[HKEY_CURRENT_USER\\SOFTWARE\\Bench\\Large]\n";
    for (int i = 0; i < count; ++i)
      text += "\"Value" + std::to_string(i) + "\"=dword:" + std::to_string(i) + "\n";
    FILE* file = fopen(m_path.c_str(), "wb");
    if (file) {
      fwrite(text.data(), 1, text.size(), file);
      fclose(file);
    }
    // The path has to be in place before the key is opened, since the open looks the key up in
    // that file.
    Reopen();
    RegOpenKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Bench\\Large", 0, KEY_ALL_ACCESS, &m_key);
  }
  ~LargeKeyFile() {
    RegCloseKey(m_key);
    RegSetRegFilePath(nullptr);
    if (system(("rm -rf '" + m_dir + "'").c_str()) != 0) {
    }
  }
  // Forgets what the process knows of the file, as a new process would.
  void Reopen() {
    // Going through null makes the second call a real change of path, not the same path set again.
    RegSetRegFilePath(nullptr);
    RegSetRegFilePath(m_path.c_str());
  }
  HKEY Key() const { return m_key; }

 private:
  std::string m_dir;
  std::string m_path;
  HKEY m_key = nullptr;
};

// A first read of the file: parse it whole, then look up its last value.
void BM_RegReadLargeKey(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  LargeKeyFile file(count);
  // Numbering starts at 0, so a count of 1000 ends at Value999.
  const std::string last = "Value" + std::to_string(count - 1);
  for (auto _ : state) {
    // This runs inside the timed loop, so its cost counts. The key handle is not opened again and
    // has to stay usable across the change of path.
    file.Reopen();
    DWORD v = 0, size = sizeof v;
    if (RegQueryValueEx(file.Key(), last.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) !=
        ERROR_SUCCESS)
      state.SkipWithError("value not found");
  }
}
BENCHMARK(BM_RegReadLargeKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One value of the large key changed: a whole rewrite of the file.
void BM_RegChangeInLargeKey(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  LargeKeyFile file(count);
  // For a count of 1000 this is Value500, with as much text before it as after it, roughly.
  const std::string middle = "Value" + std::to_string(count / 2);
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    if (RegSetValueEx(file.Key(), middle.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) !=
        ERROR_SUCCESS)
      state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_RegChangeInLargeKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

std::string Cyrillic1251(size_t n) {
  std::string s;
  // Cycles through the 64 bytes 0xC0 to 0xFF, the Russian letters of code page 1251 without the
  // two forms of yo; i = 64 starts again at 0xC0.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(0xC0 + (i % 64));
  return s;
}

void BM_MultiByteToWideChar(benchmark::State& state, UINT page, const std::string& text) {
  // Neither code page yields more wide characters than it has input bytes, so this size is enough.
  std::vector<WCHAR> out(text.size() + 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                                 static_cast<int>(out.size())));
  // Counts input bytes: 1024 a pass for the 1251 text, 2048 for the UTF-8 text of the same
  // letters.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WideCharToMultiByte(benchmark::State& state, UINT page) {
  const std::string text = Cyrillic1251(1024);
  std::vector<WCHAR> wide(text.size());
  MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()));
  // Four bytes for each wide character hold its UTF-8 form whatever the width of WCHAR.
  std::vector<char> out(wide.size() * 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                                                 static_cast<int>(out.size()), nullptr, nullptr));
  // Counts wide characters, not output bytes, so the rates for both pages refer to the same 1024
  // letters.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wide.size()));
}

std::string Utf8Text() {
  const std::string text = Cyrillic1251(1024);
  std::vector<WCHAR> wide(text.size());
  MultiByteToWideChar(1251, 0, text.data(), static_cast<int>(text.size()), wide.data(), static_cast<int>(wide.size()));
  std::string utf8(wide.size() * 4, '\0');
  // Cuts the 4096-byte buffer to the length returned: 1024 Cyrillic letters at two bytes each
  // leave 2048.
  utf8.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                      &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}

BENCHMARK_CAPTURE(BM_MultiByteToWideChar, cp1251_1k, 1251, Cyrillic1251(1024));
BENCHMARK_CAPTURE(BM_MultiByteToWideChar, utf8_1k_letters, CP_UTF8, Utf8Text());
BENCHMARK_CAPTURE(BM_WideCharToMultiByte, cp1251_1k, 1251);
BENCHMARK_CAPTURE(BM_WideCharToMultiByte, utf8_1k_letters, CP_UTF8);

}  // namespace
