#ifndef PNK_FILEPANELS_H
#define PNK_FILEPANELS_H

// The system's open and save panels as three blocking calls that any thread
// may make. Each runs its panel modally on the main thread (GNUstep's panels
// take no completion blocks) and returns plain paths with symbolic links
// resolved, or nil when the user cancels or no panel could be shown. Texts
// may be nil (shown empty); a start folder of nil or "" leaves the panel
// where it was; nil or empty types allow every file. A window that is not
// itself a sheet gets the panel over its middle; nil runs it over the
// screen.

#import <AppKit/AppKit.h>

@interface PNKOpenPanel : NSObject

// +showChooseFileDialog:...: the chosen files in the panel's order; with
// multiple selection off, one.
+ (NSArray*) showChooseFileDialog: (NSString*)title
                      withMessage: (NSString*)message
              fromParentDirectory: (NSString*)directory
                 allowedFileTypes: (NSArray*)fileTypes
          allowsMultipleSelection: (BOOL)multipleSelection
                       withWindow: (NSWindow*)window;
// +showChooseDirectoryDialog:...: the one folder chosen (new folders may be
// made in the panel); nil unless exactly one came back.
+ (NSString*) showChooseDirectoryDialog: (NSString*)title
                            withMessage: (NSString*)message
                    fromParentDirectory: (NSString*)directory
                             withWindow: (NSWindow*)window;

@end

@interface PNKSavePanel : NSObject

// +showSaveFileDialog:...: the path to save under; the name field starts
// with `fileName`.
+ (NSString*) showSaveFileDialog: (NSString*)title
                     withMessage: (NSString*)message
             fromParentDirectory: (NSString*)directory
                    withFileName: (NSString*)fileName
                allowedFileTypes: (NSArray*)fileTypes
                      withWindow: (NSWindow*)window;

@end

#endif
