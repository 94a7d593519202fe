/*
 * Checks, rewrites and resolves path texts, and creates folder trees. Most functions first pass
 * the caller's path through CopyAsNative, which bounds its length and turns backslashes into "/",
 * and then work on that local copy. ResolvePath builds on the others: it validates, normalises,
 * lets realpath follow the links, and normalises the result in the mode asked for. JoinPath is the
 * exception, as it edits the caller's buffer in place.
 */
#include "RPCPaths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The path as winport will use it: every backslash a "/".
bool CopyAsNative(const char* pszPath, char* pszOut, size_t cbOut) {
  if (pszPath == nullptr)
    return false;
  // Looking one byte past the limit is enough to tell a path that is too long, without reading on
  // to its end.
  const size_t cch = strnlen(pszPath, kRPCMaxPath + 1);
  if (cch > kRPCMaxPath || cch + 1 > cbOut)
    return false;
  for (size_t i = 0; i < cch; i++)
    pszOut[i] = pszPath[i] == '\\' ? kRPCPathSeparator : pszPath[i];
  pszOut[cch] = 0;
  return true;
}

bool IsForbiddenByte(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|';
}

// A component of dots and spaces only: ".", "..", "...", " ", ". ".
bool IsDotsAndSpaces(const char* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != '.' && p[i] != ' ')
      return false;
  return true;
}

bool IsFolder(const char* pszPath) {
  DIR* dir = opendir(pszPath);
  if (dir == nullptr)
    return false;
  closedir(dir);
  return true;
}

}  // namespace

BOOL IsValidAbsolutePath(const char* pszPath) {
  char path[kRPCMaxPath + 1];
  if (!CopyAsNative(pszPath, path, sizeof path) || path[0] != kRPCPathSeparator)
    return FALSE;
  const size_t cch = strlen(path);
  // The cast keeps UTF-8 bytes from 0x80 up from turning negative, where they would count as
  // control characters.
  for (size_t i = 0; i < cch; i++)
    if (IsForbiddenByte(static_cast<unsigned char>(path[i])))
      return FALSE;
  // The components after the leading "/"; only the last may be empty (a
  // folder's trailing "/", or the root itself).
  const char* p = path + 1;
  const char* end = path + cch;
  // For "/" the loop never starts, and for "/a/" it ends after "a", so one trailing "/" passes;
  // "/a//" reaches an empty component and is refused.
  while (p < end) {
    const char* slash = static_cast<const char*>(memchr(p, kRPCPathSeparator, static_cast<size_t>(end - p)));
    const char* stop = slash != nullptr ? slash : end;
    const size_t n = static_cast<size_t>(stop - p);
    if (n == 0 || IsDotsAndSpaces(p, n))
      return FALSE;
    if (slash == nullptr)
      break;
    p = slash + 1;
  }
  return TRUE;
}

BOOL NormalizePath(const char* pszPath, char* pszOut, DWORD dwMode) {
  char path[kRPCMaxPath + 1];
  if (pszOut == nullptr || !CopyAsNative(pszPath, path, sizeof path))
    return FALSE;
  size_t cch = strlen(path);
  // An empty path stays empty, as a "/" added to it would name the root. A path of 1040 bytes is
  // left without the "/", since there is no room.
  if (dwMode == RPC_PATH_FOLDER && cch >= 1 && cch < kRPCMaxPath && path[cch - 1] != kRPCPathSeparator) {
    path[cch++] = kRPCPathSeparator;
    path[cch] = 0;
  }
  // Written only once all has succeeded, and from the local copy, so pszOut may be the same buffer
  // as pszPath.
  memcpy(pszOut, path, cch + 1);
  return TRUE;
}

BOOL GetFolderOfPath(const char* pszPath, char* pszOut) {
  char path[kRPCMaxPath + 1];
  if (pszOut == nullptr || !CopyAsNative(pszPath, path, sizeof path) || path[0] == 0)
    return FALSE;
  // For "/a/b/c/" the first loop steps over the trailing "/", the second over "c", and the cut
  // after the "/" found leaves "/a/b/". For "/" or "a" the index runs below 0.
  ptrdiff_t i = static_cast<ptrdiff_t>(strlen(path)) - 1;
  while (i >= 0 && path[i] == kRPCPathSeparator)
    i--;
  while (i >= 0 && path[i] != kRPCPathSeparator)
    i--;
  if (i < 0)
    return FALSE;
  path[i + 1] = 0;
  memcpy(pszOut, path, static_cast<size_t>(i) + 2);
  return TRUE;
}

BOOL JoinPath(char* pszPath, DWORD cbBuffer, const char* pszName) {
  if (pszPath == nullptr || pszName == nullptr)
    return FALSE;
  while (*pszName == kRPCPathSeparator || *pszName == '\\')
    pszName++;
  const size_t cchName = strlen(pszName);
  if (cchName == 0)
    return TRUE;
  // A buffer without a NUL in its cbBuffer bytes is refused before anything is written.
  const size_t cchPath = strnlen(pszPath, cbBuffer);
  if (cchPath >= cbBuffer)
    return FALSE;
  const bool bSeparator = cchPath != 0 && pszPath[cchPath - 1] != kRPCPathSeparator;
  const size_t cchTotal = cchPath + (bSeparator ? 1 : 0) + cchName;
  if (cchTotal + 1 > cbBuffer)
    return FALSE;
  char* o = pszPath + cchPath;
  if (bSeparator)
    *o++ = kRPCPathSeparator;
  memcpy(o, pszName, cchName + 1);
  return TRUE;
}

BOOL CreateFolderTree(const char* pszPath) {
  // One byte more than elsewhere, for the "/" that may be added to a path of full length.
  char path[kRPCMaxPath + 2];
  if (!CopyAsNative(pszPath, path, sizeof path) || path[0] == 0)
    return FALSE;
  size_t cch = strlen(path);
  if (path[cch - 1] != kRPCPathSeparator) {
    path[cch++] = kRPCPathSeparator;
    path[cch] = 0;
  }
  // Each "/" after the first ends one level: "/a/b/" is cut to "/a" and then to "/a/b", so a
  // parent exists before its child. On failure the levels already made stay.
  for (size_t i = 0; i < cch; i++) {
    if (path[i] != kRPCPathSeparator || i == 0)
      continue;
    path[i] = 0;
    // Something else by that name (a file) is no folder, whatever mkdir's
    // "already exists" says.
    const bool ok = IsFolder(path) ||
                    ((CreateDirectory(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) && IsFolder(path));
    path[i] = kRPCPathSeparator;
    if (!ok)
      return FALSE;
  }
  return TRUE;
}

BOOL ResolvePath(const char* pszPath, char* pszOut, DWORD dwMode) {
  char path[kRPCMaxPath + 1];
  if (pszOut == nullptr || !IsValidAbsolutePath(pszPath) || !NormalizePath(pszPath, path, RPC_PATH_FILE))
    return FALSE;
  size_t cch = strlen(path);
  // Without its trailing "/", lstat below looks at a link itself and strrchr finds the last name.
  // The root keeps its "/".
  while (cch > 1 && path[cch - 1] == kRPCPathSeparator)
    path[--cch] = 0;
  char real[PATH_MAX];
  if (realpath(path, real) == nullptr) {
    // Only a name that is not there at all may stand for a new file or
    // folder: a link that leads nowhere would be followed when written.
    struct stat st;
    if (errno != ENOENT || lstat(path, &st) == 0 || errno != ENOENT)
      return FALSE;
    char* slash = strrchr(path, kRPCPathSeparator);
    const char* pszName = slash + 1;
    char folder[kRPCMaxPath + 1];
    // For a name directly under the root the folder is "/" itself, not an empty text.
    const size_t cchFolder = slash == path ? 1 : static_cast<size_t>(slash - path);
    memcpy(folder, path, cchFolder);
    folder[cchFolder] = 0;
    if (realpath(folder, real) == nullptr || stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
      return FALSE;
    const size_t cchReal = strlen(real);
    const size_t cchName = strlen(pszName);
    // Only the root ends with "/" after realpath, so "/" and "x" give "/x" and not "//x".
    const bool bSeparator = real[cchReal - 1] != kRPCPathSeparator;
    if (cchReal + (bSeparator ? 1 : 0) + cchName >= sizeof real)
      return FALSE;
    if (bSeparator)
      real[cchReal] = kRPCPathSeparator;
    memcpy(real + cchReal + (bSeparator ? 1 : 0), pszName, cchName + 1);
  }
  if (strlen(real) > kRPCMaxPath)
    return FALSE;
  return NormalizePath(real, pszOut, dwMode);
}
