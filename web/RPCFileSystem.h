#ifndef OV_WEB_RPCFILESYSTEM_H
#define OV_WEB_RPCFILESYSTEM_H

// The service's file system: the file routines behind the file methods and
// RPCFileSystem, which checks that every path it is given fits in 1040
// bytes, copies it into a buffer of its own and calls the routine, the
// panel or the path helper. It holds no data. The permission rules are the
// session's, not this object's.

#include "RPCPaths.h"
#include "winport.h"

// The service's name and version, which name its work folder
// ("OVSignRPC-1.3.100" in the temporary folder).
#define OVSIGNRPC_NAME "OVSignRPC"
#define OVSIGNRPC_VERSION "1.3.100"

// The most one read or write moves at once, the figure the agent takes as
// its largest request: a page cannot make the service hold more.
constexpr DWORD kRPCMaxTransfer = 64ULL * 1024 * 1024;

// The file routines. Each opens and closes the file through winport and
// returns 1 or 0. None follows a symbolic link as the last component of
// its path. Sizes and offsets are 64-bit.
// ReadWholeFile gives a new array (delete[]); an empty file gives
// bEmptyAllowed and no array; a file over kRPCMaxTransfer fails.
BOOL ReadWholeFile(const char* pszPath, BYTE** ppbData, DWORD* pcbData, BOOL bEmptyAllowed);
// WriteWholeFile replaces the file's contents, or makes the file. An
// existing file is written under a new name beside it, which then replaces
// it, so a failure leaves the old contents whole; a new file is removed
// again on failure.
BOOL WriteWholeFile(const char* pszPath, const BYTE* pbData, DWORD cbData);
BOOL GetFileSizeByPath(const char* pszPath, DWORD* pcbSize);
// ReadFileRange reads exactly cbSize bytes (at most kRPCMaxTransfer) from
// the offset; fewer fail.
BOOL ReadFileRange(const char* pszPath, ULONGLONG qwOffset, BYTE* pbBuffer, DWORD cbSize);
// WriteFileRange (at most kRPCMaxTransfer bytes) at offset 0 replaces the
// file as WriteWholeFile does; at any other offset the file must exist.
BOOL WriteFileRange(const char* pszPath, ULONGLONG qwOffset, const BYTE* pbData, DWORD cbData);
// AppendFileToFile appends the whole source to the target; both must exist.
BOOL AppendFileToFile(const char* pszTarget, const char* pszSource);
// CopyFileRange copies qwSize bytes of the source from qwSourceOffset into
// the destination at qwDestinationOffset, 1 MiB at a time. Offset 0 creates
// or truncates the destination, and then a failure deletes it again.
BOOL CopyFileRange(const char* pszSource, ULONGLONG qwSourceOffset, ULONGLONG qwSize, const char* pszDestination,
                   ULONGLONG qwDestinationOffset);

class RPCFileSystem {
 public:
  // CreateFolder makes the folder and each missing one above it.
  BOOL CreateFolder(const char* pszPath);
  // GetTempFolder: the system's temporary folder, ending in "/", into a
  // buffer of kRPCMaxPath + 1 bytes.
  BOOL GetTempFolder(char* pszFolder);
  // SelectFile shows the open panel (bOpen) or the save panel, which
  // proposes pszPath; the chosen path (empty on a cancel) is written back
  // into pszPath, a buffer of kRPCMaxPath + 1 bytes. pszFileTypes is the
  // "description|*.ext;*.ext|..." filter; it and the folder may be null.
  BOOL SelectFile(BOOL bOpen, char* pszPath, const char* pszFileTypes, const char* pszFolder, const char* pszMessage,
                  const char* pszTitle);
  // SelectFolder shows the folder panel starting in pszFolder (a buffer of
  // kRPCMaxPath + 1 bytes) and writes the chosen folder back into it.
  BOOL SelectFolder(char* pszFolder, const char* pszMessage, const char* pszTitle);
  // The file routines above, behind the path check.
  BOOL ReadFile(const char* pszPath, BYTE** ppbData, DWORD* pcbData);
  BOOL WriteFile(const char* pszPath, const BYTE* pbData, DWORD cbData);
  BOOL GetFileSize(const char* pszPath, DWORD* pcbSize);
  BOOL ReadFileWithOffset(const char* pszPath, ULONGLONG qwOffset, BYTE* pbBuffer, DWORD cbSize);
  BOOL WriteFileWithOffset(const char* pszPath, ULONGLONG qwOffset, const BYTE* pbData, DWORD cbData);
  BOOL DeleteFile(const char* pszPath);
  BOOL AppendFile(const char* pszTarget, const char* pszSource);
  BOOL CopyFileWithOffset(const char* pszSource, ULONGLONG qwOffset, ULONGLONG qwSize, const char* pszDestination);
};

// MakeWorkFolder makes the service's work folder, "OVSignRPC-1.3.100" in the
// temporary folder, and gives its path (kRPCMaxPath + 1 bytes). The folder
// is the service's alone: made with mode 0700, or, when it is there
// already, taken only as a real folder (not a link) of this user, its mode
// set back to 0700.
BOOL MakeWorkFolder(RPCFileSystem* pFileSystem, char* pszWorkFolder);

#endif
