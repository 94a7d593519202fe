#import "PNKFilePanels.h"

#import "Panelkit.h"

#include "PNKMainThread.h"
#include "PNKWindowParts.h"

namespace {

NSString* TextOf(NSString* text) {
  return text != nil ? text : @"";
}

// What every panel shares: texts, the prompt, no hidden files, the types
// (only when some are named).
void Prepare(NSSavePanel* panel, NSString* title, NSString* message, NSArray* fileTypes) {
  [panel setTitle:TextOf(title)];
  [panel setMessage:TextOf(message)];
  [panel setPrompt:PNKLocalizedString(@"Обрати")];
  [panel setShowsHiddenFiles:NO];
  [panel setAllowedFileTypes:[fileTypes count] > 0 ? fileTypes : nil];
}

// RunPanel opens the panel in the start folder, when one is given, with the
// name field holding `fileName`: GNUstep's panel takes both as it starts,
// and would empty a name set before.
BOOL RunPanel(NSSavePanel* panel, NSString* directory, NSString* fileName, NSWindow* window) {
  NSString* start = [directory length] > 0 ? [[NSURL fileURLWithPath:directory isDirectory:YES] path] : nil;
  PNKPlaceOver(panel, window);
  return [panel runModalForDirectory:start file:TextOf(fileName)] == NSFileHandlingPanelOKButton;
}

NSString* ResolvedPath(NSURL* url) {
  return [[url URLByResolvingSymlinksInPath] path];
}

// Runs `body` on the main thread; what it keeps there (retained) comes back
// to the caller's pool.
template <class F>
id OnMainThread(F&& body) {
  id kept = nil;
  if (!PNKOnMainThread([&] { kept = body(); }))
    kept = nil;
  return [kept autorelease];
}

// ChosenURLs runs an open panel for folders (which may be made there, one
// chosen) or files; the URLs chosen, or nil. Call on the main thread.
NSArray* ChosenURLs(NSString* title, NSString* message, NSString* directory, NSArray* fileTypes, BOOL folders,
                    BOOL multipleSelection, NSWindow* window) {
  if (!PNKCanShowWindows())
    return nil;
  // A panel of its own each time: nothing of an earlier choice (its
  // selection, the focus) carries over.
  NSOpenPanel* panel = [[[NSOpenPanel alloc] init] autorelease];
  Prepare(panel, title, message, fileTypes);
  [panel setCanChooseDirectories:folders];
  [panel setCanChooseFiles:!folders];
  [panel setCanCreateDirectories:folders];
  [panel setAllowsMultipleSelection:multipleSelection];
  return RunPanel(panel, directory, nil, window) ? [panel URLs] : nil;
}

}  // namespace

@implementation PNKOpenPanel

+ (NSArray*) showChooseFileDialog: (NSString*)title
                      withMessage: (NSString*)message
              fromParentDirectory: (NSString*)directory
                 allowedFileTypes: (NSArray*)fileTypes
          allowsMultipleSelection: (BOOL)multipleSelection
                       withWindow: (NSWindow*)window {
  return OnMainThread([&]() -> id {
    NSArray* urls = ChosenURLs(title, message, directory, fileTypes, NO, multipleSelection, window);
    if (urls == nil)
      return nil;
    NSMutableArray* paths = [[NSMutableArray alloc] initWithCapacity:[urls count]];
    for (NSUInteger i = 0; i < [urls count]; ++i) {
      NSString* path = ResolvedPath([urls objectAtIndex:i]);
      if (path != nil)
        [paths addObject:path];
    }
    return paths;
  });
}

+ (NSString*) showChooseDirectoryDialog: (NSString*)title
                            withMessage: (NSString*)message
                    fromParentDirectory: (NSString*)directory
                             withWindow: (NSWindow*)window {
  return OnMainThread([&]() -> id {
    NSArray* urls = ChosenURLs(title, message, directory, nil, YES, NO, window);
    return [urls count] == 1 ? [ResolvedPath([urls objectAtIndex:0]) retain] : nil;
  });
}

@end

@implementation PNKSavePanel

+ (NSString*) showSaveFileDialog: (NSString*)title
                     withMessage: (NSString*)message
             fromParentDirectory: (NSString*)directory
                    withFileName: (NSString*)fileName
                allowedFileTypes: (NSArray*)fileTypes
                      withWindow: (NSWindow*)window {
  return OnMainThread([&]() -> id {
    if (!PNKCanShowWindows())
      return nil;
    NSSavePanel* panel = [[[NSSavePanel alloc] init] autorelease];
    Prepare(panel, title, message, fileTypes);
    [panel setCanCreateDirectories:YES];
    if (!RunPanel(panel, directory, fileName, window))
      return nil;
    return [ResolvedPath([panel URL]) retain];
  });
}

@end
