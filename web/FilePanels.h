#ifndef OV_WEB_FILEPANELS_H
#define OV_WEB_FILEPANELS_H

// The platform's file and folder panels, the only part of the service that
// talks to them. Title, message and filter are Windows-1251; paths (the
// folders, the proposed name, the chosen paths) are UTF-8. Title and
// message may be null, folders and filters null or empty; a cancel is
// success with no path. Each blocks the calling thread until the user
// answers; 0 when no panel could be shown or a chosen path is longer than
// 1040 bytes. Plain C types: the side that shows the panels is Objective-C,
// whose BOOL is not winport's.

// ShowOpenPanel gives the chosen paths as a new array of new texts
// (delete[] each and the array); a cancel gives 0 paths and no array.
int ShowOpenPanel(const char* pszTitle, const char* pszMessage, int bMultipleSelection, const char* pszFolder,
                  const char* pszFilter, void* pWindow, int* pnCount, char*** pppszPaths);
// ShowSavePanel proposes pszFileName and writes the chosen path (empty on a
// cancel) into the buffer of cbBuffer bytes.
int ShowSavePanel(const char* pszTitle, const char* pszMessage, const char* pszFileName, const char* pszFolder,
                  const char* pszFilter, void* pWindow, char* pszBuffer, unsigned long cbBuffer);
// ShowFolderPanel starts in the folder the buffer holds and writes the
// chosen folder (empty on a cancel) back into it.
int ShowFolderPanel(const char* pszTitle, const char* pszMessage, char* pszFolder, unsigned long cbFolder,
                    void* pWindow);

// The panels as one table: the panel library hands them to the service
// library through its one export, named kGetFilePanelsName.
struct FilePanelTable {
  int (*pfnShowOpenPanel)(const char*, const char*, int, const char*, const char*, void*, int*, char***);
  int (*pfnShowSavePanel)(const char*, const char*, const char*, const char*, const char*, void*, char*, unsigned long);
  int (*pfnShowFolderPanel)(const char*, const char*, char*, unsigned long, void*);
};
typedef const FilePanelTable* (*GetFilePanelsProc)();
constexpr char kGetFilePanelsName[] = "OVWebGetFilePanels";

#ifdef __OBJC__
#import <Foundation/Foundation.h>
// ParseFileTypes reads a filter 'Text files|*.txt;*.log|All files|*.*':
// the extensions and names of its pattern lists, or nil for no restriction
// (a "*.*" pattern, or a text that is not Windows-1251).
NSArray* ParseFileTypes(const char* pszFilter);
#endif

#endif
