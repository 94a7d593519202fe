#import "PNKFilePanels.h"

#import "Panelkit.h"

#include "PNKMainThread.h"
#include "PNKWindowParts.h"

namespace {

NSString* TextOf(NSString* text) {
  return text != nil ? text : @"";
}

// What every panel shares: texts, the prompt, no hidden files, the types
// (only when some are named) and the start folder.
void Prepare(NSSavePanel* panel, NSString* title, NSString* message, NSString* directory, NSArray* fileTypes) {
  [panel setTitle:TextOf(title)];
  [panel setMessage:TextOf(message)];
  [panel setPrompt:PNKLocalizedString(@"Обрати")];
  [panel setShowsHiddenFiles:NO];
  [panel setAllowedFileTypes:[fileTypes count] > 0 ? fileTypes : nil];
  if ([directory length] > 0)
    [panel setDirectoryURL:[NSURL fileURLWithPath:directory isDirectory:YES]];
}

BOOL RunPanel(NSSavePanel* panel, NSWindow* window) {
  PNKPlaceOver(panel, window);
  return [panel runModal] == NSFileHandlingPanelOKButton;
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

NSOpenPanel* OpenPanel(NSString* title, NSString* message, NSString* directory, NSArray* fileTypes) {
  NSOpenPanel* panel = [NSOpenPanel openPanel];
  Prepare(panel, title, message, directory, fileTypes);
  return panel;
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
    if (!PNKCanShowWindows())
      return nil;
    NSOpenPanel* panel = OpenPanel(title, message, directory, fileTypes);
    [panel setCanChooseDirectories:NO];
    [panel setCanChooseFiles:YES];
    [panel setCanCreateDirectories:NO];
    [panel setAllowsMultipleSelection:multipleSelection];
    if (!RunPanel(panel, window))
      return nil;
    NSArray* urls = [panel URLs];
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
    if (!PNKCanShowWindows())
      return nil;
    NSOpenPanel* panel = OpenPanel(title, message, directory, nil);
    [panel setCanChooseDirectories:YES];
    [panel setCanChooseFiles:NO];
    [panel setCanCreateDirectories:YES];
    [panel setAllowsMultipleSelection:NO];
    if (!RunPanel(panel, window))
      return nil;
    NSArray* urls = [panel URLs];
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
    NSSavePanel* panel = [NSSavePanel savePanel];
    Prepare(panel, title, message, directory, fileTypes);
    [panel setCanCreateDirectories:YES];
    [panel setNameFieldStringValue:TextOf(fileName)];
    if (!RunPanel(panel, window))
      return nil;
    return [ResolvedPath([panel URL]) retain];
  });
}

@end
