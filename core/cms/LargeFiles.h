#ifndef OVSIGN_CMS_LARGEFILES_H
#define OVSIGN_CMS_LARGEFILES_H

// Which files the file exports do not read whole: those of 52,428,800 bytes
// or more go through the streaming operations instead.

#include "winport.h"

constexpr DWORD kLargeFileSize = 52428800;

// IsLargeFile: TRUE for an existing file of kLargeFileSize bytes or more;
// FALSE for a smaller one, a null name or a file that cannot be opened.
BOOL IsLargeFile(const char* pszFileName);

#endif
