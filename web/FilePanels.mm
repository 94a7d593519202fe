// The file panels of Panelkit, for the service's dialogs: Windows-1251 texts
// and Windows-style filters in, UTF-8 paths in and out.
#import "PNKFilePanels.h"

#include "FilePanels.h"

#include <string.h>

#include <new>

#include "PNKMainThread.h"

namespace {

// The longest path a dialog keeps, in bytes of UTF-8.
const NSUInteger kMaxPath = 1040;

NSString* StringOf(const char* psz, NSStringEncoding encoding) {
  if (psz == nullptr)
    return @"";
  NSString* text = [[NSString alloc] initWithBytes:psz length:strlen(psz) encoding:encoding];
  return text != nil ? [text autorelease] : @"";
}

NSString* TextOf(const char* psz) { return StringOf(psz, NSWindowsCP1251StringEncoding); }
NSString* PathOf(const char* psz) { return StringOf(psz, NSUTF8StringEncoding); }

// Into: the path in UTF-8 in a zeroed buffer of cbBuffer bytes; NO when it
// does not fit in kMaxPath bytes.
BOOL Into(NSString* path, char* pszBuffer, unsigned long cbBuffer) {
  memset(pszBuffer, 0, cbBuffer);
  const NSUInteger cbMax = cbBuffer - 1 < kMaxPath ? cbBuffer - 1 : kMaxPath;
  return [path getCString:pszBuffer maxLength:cbMax + 1 encoding:NSUTF8StringEncoding];
}

void FreePaths(char** ppszPaths, NSUInteger count) {
  for (NSUInteger i = 0; i < count; ++i)
    delete[] ppszPaths[i];
  delete[] ppszPaths;
}

}  // namespace

NSArray* ParseFileTypes(const char* pszFilter) {
  if (pszFilter == nullptr)
    return nil;
  NSString* filter = [[[NSString alloc] initWithBytes:pszFilter length:strlen(pszFilter)
                                             encoding:NSWindowsCP1251StringEncoding] autorelease];
  if (filter == nil)
    return nil;
  NSArray* parts = [filter componentsSeparatedByString:@"|"];
  NSMutableArray* types = [NSMutableArray array];
  for (NSUInteger i = 1; i < [parts count]; i += 2) {
    NSArray* patterns = [[parts objectAtIndex:i] componentsSeparatedByString:@";"];
    for (NSUInteger j = 0; j < [patterns count]; ++j) {
      NSString* pattern = [patterns objectAtIndex:j];
      if ([pattern isEqualToString:@"*.*"])
        return nil;
      [types addObject:[pattern hasPrefix:@"*."] ? [pattern substringFromIndex:2] : pattern];
    }
  }
  return types;
}

int ShowOpenPanel(const char* pszTitle, const char* pszMessage, int bMultipleSelection, const char* pszFolder,
                  const char* pszFilter, void* pWindow, int* pnCount, char*** pppszPaths) {
  if (pnCount == nullptr || pppszPaths == nullptr || !PNKCanShowWindowsHere())
    return 0;
  PNKThreadScope scope;
  NSArray* paths = [PNKOpenPanel showChooseFileDialog:TextOf(pszTitle)
                                          withMessage:TextOf(pszMessage)
                                  fromParentDirectory:PathOf(pszFolder)
                                     allowedFileTypes:ParseFileTypes(pszFilter)
                              allowsMultipleSelection:bMultipleSelection != 0
                                           withWindow:static_cast<NSWindow*>(pWindow)];
  if (paths == nil) {
    *pnCount = 0;
    *pppszPaths = nullptr;
    return 1;
  }
  const NSUInteger count = [paths count];
  if (count == 0 || (bMultipleSelection == 0 && count != 1))
    return 0;
  char** ppszPaths = new (std::nothrow) char*[count]();
  if (ppszPaths == nullptr)
    return 0;
  char sz[kMaxPath + 1];
  for (NSUInteger i = 0; i < count; ++i) {
    if (!Into([paths objectAtIndex:i], sz, sizeof sz) ||
        (ppszPaths[i] = new (std::nothrow) char[strlen(sz) + 1]) == nullptr) {
      FreePaths(ppszPaths, count);
      return 0;
    }
    strcpy(ppszPaths[i], sz);
  }
  *pnCount = static_cast<int>(count);
  *pppszPaths = ppszPaths;
  return 1;
}

int ShowSavePanel(const char* pszTitle, const char* pszMessage, const char* pszFileName, const char* pszFolder,
                  const char* pszFilter, void* pWindow, char* pszBuffer, unsigned long cbBuffer) {
  if (pszBuffer == nullptr || cbBuffer == 0 || !PNKCanShowWindowsHere())
    return 0;
  PNKThreadScope scope;
  NSString* path = [PNKSavePanel showSaveFileDialog:TextOf(pszTitle)
                                        withMessage:TextOf(pszMessage)
                                fromParentDirectory:PathOf(pszFolder)
                                       withFileName:PathOf(pszFileName)
                                   allowedFileTypes:ParseFileTypes(pszFilter)
                                         withWindow:static_cast<NSWindow*>(pWindow)];
  return Into(path != nil ? path : @"", pszBuffer, cbBuffer) ? 1 : 0;
}

int ShowFolderPanel(const char* pszTitle, const char* pszMessage, char* pszFolder, unsigned long cbFolder,
                    void* pWindow) {
  if (pszFolder == nullptr || cbFolder == 0 || !PNKCanShowWindowsHere())
    return 0;
  PNKThreadScope scope;
  NSString* folder = [PNKOpenPanel showChooseDirectoryDialog:TextOf(pszTitle)
                                                 withMessage:TextOf(pszMessage)
                                         fromParentDirectory:PathOf(pszFolder)
                                                  withWindow:static_cast<NSWindow*>(pWindow)];
  return Into(folder != nil ? folder : @"", pszFolder, cbFolder) ? 1 : 0;
}
