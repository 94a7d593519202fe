#ifndef OV_WEB_RPCPATHS_H
#define OV_WEB_RPCPATHS_H

// The path texts of the service: UTF-8, the form the file system names
// take here, at most 1040 bytes in buffers of 1041. Paths keep that form
// from the page to the file system and back, whatever the code page of
// the service's other texts. winport turns every backslash into "/" before it opens
// anything, so the helpers here do the same first: a check then sees the
// path exactly as the file system will, and a "\" cannot hide a "..".
// Normalised paths use "/" throughout.

#include "winport.h"

constexpr DWORD kRPCMaxPath = 1040;
constexpr char kRPCPathSeparator = '/';
constexpr UINT kRPCPathCodePage = CP_UTF8;

// The modes of NormalizePath (and of the permission rules).
enum RPCPathMode : DWORD {
  RPC_PATH_FILE = 0,
  RPC_PATH_FOLDER = 1,
};

// IsValidAbsolutePath: 1 for a path of at most 1040 bytes that, with its
// backslashes read as "/", begins with "/", holds no control character,
// '"', '*', '<', '>', '?', '|' or 0x7F, and has no empty component (a
// trailing "/" aside) and none made only of dots and spaces ("." or "..").
BOOL IsValidAbsolutePath(const char* pszPath);
// NormalizePath copies the path into pszOut (kRPCMaxPath + 1 bytes) with
// every "\" as "/"; in folder mode it ends it with "/" when there is room.
// 0 for a null pointer or a path over 1040 bytes (never cut short).
BOOL NormalizePath(const char* pszPath, char* pszOut, DWORD dwMode);
// GetFolderOfPath: the folder of a normalised path with its trailing "/"
// ("/a/b/c" and "/a/b/c/" give "/a/b/", "/a" gives "/"), into pszOut
// (kRPCMaxPath + 1 bytes); 0 for a path without a folder.
BOOL GetFolderOfPath(const char* pszPath, char* pszOut);
// JoinPath appends a name (its leading separators dropped) to the path in
// the buffer of cbBuffer bytes, with one separator between; 0, and the
// buffer as it was, when the result would not fit.
BOOL JoinPath(char* pszPath, DWORD cbBuffer, const char* pszName);
// CreateFolderTree creates the folder and each missing folder above it; 1
// when the whole path is a folder at the end.
BOOL CreateFolderTree(const char* pszPath);
// ResolvePath gives the path the file system will really reach, in the
// normalised form of the mode (a folder ends with "/"): links, "." and ".."
// resolved by realpath. A path that does not exist yet resolves through its
// folder, which must exist, and keeps its last name. 0 for a path
// IsValidAbsolutePath refuses, one that exists but does not resolve (a
// dangling link), a missing folder, or a result over 1040 bytes. pszOut
// holds kRPCMaxPath + 1 bytes.
BOOL ResolvePath(const char* pszPath, char* pszOut, DWORD dwMode);

#endif
