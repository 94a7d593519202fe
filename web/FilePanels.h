#ifndef OV_WEB_FILEPANELS_H
#define OV_WEB_FILEPANELS_H

// The platform's file and folder panels, the only part of the service that
// talks to them. Texts are Windows-1251; title and message may be null,
// folders and filters null or empty; a cancel is success with no path.
// Each blocks the calling thread until the user answers; 0 when no panel
// could be shown.

#include "winport.h"

// ShowOpenPanel gives the chosen paths as a new array of new texts
// (delete[] each and the array); a cancel gives 0 paths and no array.
BOOL ShowOpenPanel(const char* pszTitle, const char* pszMessage, BOOL bMultipleSelection, const char* pszFolder,
                   const char* pszFilter, void* pWindow, INT* pnCount, char*** pppszPaths);
// ShowSavePanel proposes pszFileName and writes the chosen path (empty on a
// cancel) into the buffer of cbBuffer bytes.
BOOL ShowSavePanel(const char* pszTitle, const char* pszMessage, const char* pszFileName, const char* pszFolder,
                   const char* pszFilter, void* pWindow, char* pszBuffer, DWORD cbBuffer);
// ShowFolderPanel starts in the folder the buffer holds and writes the
// chosen folder (empty on a cancel) back into it.
BOOL ShowFolderPanel(const char* pszTitle, const char* pszMessage, char* pszFolder, DWORD cbFolder, void* pWindow);

#endif
