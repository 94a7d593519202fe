// LoadLibrary and friends over dlopen, with a load count per library, and
// the DllMain hook.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "WPInternal.h"

namespace winport {

namespace {

// Guards both maps in Libs(). It is not recursive, so it is released before dlclose and before a
// DllMain call, which may both re-enter these functions. Where LoadLibrary needs its load lock
// too, that one is taken first.
std::mutex s_libraryLock;

// The two maps fill at different times: DllMain runs inside dlopen, before LoadLibrary has a
// handle to count. A module in its attach call is therefore known only through dllMainHandles.
struct Libraries {
  std::unordered_map<void*, DWORD> loadCounts;
  // Module handles handed to DllMain, by load address, for the detach call.
  std::unordered_map<const void*, void*> dllMainHandles;
};

Libraries& Libs() {
  // Left allocated for the life of the process, so library destructors that run at exit can still
  // reach the maps.
  static auto* s_libs = new Libraries();
  return *s_libs;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The file names a library name stands for, in the order they are tried.
std::vector<std::string> CandidateNames(const std::string& name) {
  // "foo.dylib" and "foo" both give libfoo.so, then foo.so; "libfoo.dylib" gives libfoo.so alone.
  std::string stem = name;
  if (EndsWith(stem, ".dylib")) {
    stem.resize(stem.size() - 6);
  } else if (stem.find('.') != std::string::npos) {
    // Another dot means an exact file name, such as "libfoo.so" or "libfoo.so.1", which is tried
    // unchanged.
    return {name};
  }
  if (stem.compare(0, 3, "lib") == 0) return {stem + ".so"};
  return {"lib" + stem + ".so", stem + ".so"};
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The directory that holds libwinport.so, where the suite's libraries lie.
std::string SuiteDirectory() {
  Dl_info info;
  // dladdr finds the file that contains the given address, so a function of this layer leads to
  // the library it was loaded from.
  if (!dladdr(reinterpret_cast<const void*>(&WPGetLoadCount), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  // Resolving symbolic links gives the folder of the real file, not of a link to it.
  if (!realpath(info.dli_fname, resolved)) return {};
  return DirectoryOf(resolved);
}

std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs;
  // The order of pushes is the order of search: the override wins over the layer's own folder.
  const char* env = std::getenv("OV_LIB_DIR");
  // Only an absolute folder: a relative one would mean the current directory.
  if (env && env[0] == '/') dirs.push_back(env);
  std::string own = SuiteDirectory();
  if (!own.empty()) dirs.push_back(own);
  return dirs;
}

// Why the calling thread's last LoadLibrary failed, for its caller's log.
thread_local std::string t_lastLoadError;

void* Open(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
  // library's symbols from satisfying those of libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message once read, so it is called a single time and the result kept.
    const char* why = dlerror();
    t_lastLoadError = why ? why : path + ": cannot be loaded";
  }
  return handle;
}

// Names libfoo.so and foo.so with folders /a and /b give "libfoo.so or foo.so not found in /a,
// /b". Without folders the text ends at "not found".
std::string NotFound(const std::vector<std::string>& names, const std::vector<std::string>& dirs) {
  std::string text;
  for (const std::string& candidate : names) text += (text.empty() ? "" : " or ") + candidate;
  text += " not found";
  for (size_t i = 0; i < dirs.size(); ++i) text += (i ? ", " : " in ") + dirs[i];
  return text;
}

// An absolute name is looked up in its own folder only. Others go through the search directories,
// and a name without a slash then falls back to the system's search.
void* LoadByName(const std::string& name) {
  const size_t slash = name.rfind('/');
  // The folder keeps its trailing slash, so "sub/foo.dylib" splits into "sub/" and "foo.dylib",
  // and a bare name gets an empty folder that can be joined unchanged.
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::vector<std::string> names = CandidateNames(name.substr(slash == std::string::npos ? 0 : slash + 1));
  if (!name.empty() && name[0] == '/') {
    // The first file that exists decides the outcome. If dlopen refuses it, the loader's reason is
    // reported and no further candidate is tried.
    for (const std::string& candidate : names)
      if (IsRegularFile(folder + candidate)) return Open(folder + candidate);
    t_lastLoadError = NotFound(names, {folder.substr(0, folder.size() - 1)});
    return nullptr;
  }
  const std::vector<std::string> dirs = SearchDirectories();
  for (const std::string& dir : dirs)
    for (const std::string& candidate : names)
      if (IsRegularFile(dir + "/" + folder + candidate)) return Open(dir + "/" + folder + candidate);
  // A relative path stops here, because dlopen resolves a name that contains a slash against the
  // current directory.
  if (!folder.empty()) {
    t_lastLoadError = NotFound(names, dirs);
    return nullptr;
  }
  // The system's own search. A name without a slash never means the current
  // directory to dlopen.
  for (const std::string& candidate : names)
    if (void* handle = Open(candidate)) return handle;
  t_lastLoadError = NotFound(names, dirs) + " nor by the system's search";
  return nullptr;
}

// Call with s_libraryLock held. The scan of dllMainHandles lets a module use its handle while its
// attach call is still running.
bool KnownModule(void* handle) {
  Libraries& libs = Libs();
  if (libs.loadCounts.count(handle)) return true;
  for (const auto& entry : libs.dllMainHandles)
    if (entry.second == handle) return true;
  return false;
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

HMODULE LoadLibrary(LPCSTR lpLibFileName) {
  return Guard<HMODULE>(nullptr, [&]() -> HMODULE {
    if (!lpLibFileName || !*lpLibFileName) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    const std::string name = NativePath(lpLibFileName);
    // Loading runs the library's constructors, which may call back into us
    // (DllMain); the lock is recursive for that.
    static std::recursive_mutex s_loadLock;
    // Held for the whole load, so loads run one at a time across threads, while a load nested in a
    // constructor on the same thread still gets through.
    std::lock_guard<std::recursive_mutex> loading(s_loadLock);
    t_lastLoadError.clear();
    void* handle = LoadByName(name);
    if (!handle) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_libraryLock);
    // dlopen returns the same handle for a library that is already loaded, so a second load raises
    // its count from 1 to 2.
    ++Libs().loadCounts[handle];
    return static_cast<HMODULE>(handle);
  });
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!lpProcName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(s_libraryLock);
    // Null has to be refused here: dlsym would take it as RTLD_DEFAULT and search the whole
    // program.
    if (!hModule || !KnownModule(hModule)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  void* symbol = dlsym(hModule, lpProcName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  {
    std::lock_guard<std::mutex> lock(s_libraryLock);
    // The count limits dlclose to one call per successful LoadLibrary; a handle without an entry
    // is refused.
    auto it = Libs().loadCounts.find(hLibModule);
    if (it == Libs().loadCounts.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The entry goes at zero, so a used-up handle is no longer accepted through its count.
    if (--it->second == 0) Libs().loadCounts.erase(it);
  }
  // Outside the lock: the library's destructors (DllMain) may call back in.
  dlclose(hLibModule);
  return TRUE;
}

LPCSTR WPGetLastLoadError(void) { return t_lastLoadError.c_str(); }

DWORD WPGetLibraryDirectory(LPSTR lpBuffer, DWORD nSize) {
  return Guard<DWORD>(0, [&]() -> DWORD {
    const std::string dir = SuiteDirectory();
    // The size must include the terminator: "/lib" needs nSize 5 and returns 4. Zero means no
    // folder, no buffer or too little room.
    if (dir.empty() || !lpBuffer || dir.size() + 1 > nSize) return 0;
    std::memcpy(lpBuffer, dir.c_str(), dir.size() + 1);
    return static_cast<DWORD>(dir.size());
  });
}

DWORD WPGetLoadCount(HMODULE hModule) {
  std::lock_guard<std::mutex> lock(s_libraryLock);
  auto it = Libs().loadCounts.find(hModule);
  return it == Libs().loadCounts.end() ? 0 : it->second;
}

// Attach records the module's handle under its load address; later reasons look it up there, and
// detach removes it afterwards. If no handle is found, proc still runs, with a null module.
void WPRunDllMain(WPDllMainProc proc, const void* addressInModule, DWORD reason) {
  if (!proc) return;
  GuardVoid([&] {
    Dl_info info;
    void* module = nullptr;
    const void* base = nullptr;
    if (dladdr(addressInModule, &info) && info.dli_fbase) {
      base = info.dli_fbase;
      std::lock_guard<std::mutex> lock(s_libraryLock);
      if (reason == DLL_PROCESS_ATTACH) {
        // RTLD_NOLOAD finds the library being loaded without loading it
        // again; the extra reference it takes is given back at once, the
        // handle stays valid while the library is loaded.
        module = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        if (module) {
          dlclose(module);
          // Recorded before proc runs, so DllMain can already pass its handle to GetProcAddress or
          // GetModuleFileName.
          Libs().dllMainHandles[base] = module;
        }
      } else {
        auto it = Libs().dllMainHandles.find(base);
        if (it != Libs().dllMainHandles.end()) module = it->second;
      }
    }
    proc(static_cast<HINSTANCE>(module), reason, nullptr);
    // Erased only after proc returns, so the handle stays known during the detach call.
    if (reason == DLL_PROCESS_DETACH && base) {
      std::lock_guard<std::mutex> lock(s_libraryLock);
      Libs().dllMainHandles.erase(base);
    }
  });
}

DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  return Guard<DWORD>(0, [&]() -> DWORD {
    if (!lpFilename || nSize == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::string path;
    if (!hModule) {
      char buffer[PATH_MAX];
      ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
      if (n <= 0) {
        SetLastErrorFromErrno();
        return 0;
      }
      // readlink does not terminate the buffer, so the length it returned marks the end.
      path.assign(buffer, static_cast<size_t>(n));
    } else {
      {
        std::lock_guard<std::mutex> lock(s_libraryLock);
        if (!KnownModule(hModule)) {
          SetLastError(ERROR_MOD_NOT_FOUND);
          return 0;
        }
      }
      struct link_map* map = nullptr;
      if (dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
      }
      char resolved[PATH_MAX];
      // If the path cannot be resolved, the loader's own spelling is used.
      path = realpath(map->l_name, resolved) ? resolved : map->l_name;
    }
    // Win32 truncates, terminates and reports the buffer as full.
    if (path.size() >= nSize) {
      // With nSize 8 and a longer path, 7 characters and a terminator are written and 8 is
      // returned. A path of exactly 8 characters is cut too, as its terminator would not fit.
      std::memcpy(lpFilename, path.data(), nSize - 1);
      lpFilename[nSize - 1] = '\0';
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
  });
}

}  // extern "C"
