#ifndef PNK_SERVICEMANAGER_H
#define PNK_SERVICEMANAGER_H

// A privileged helper job carried inside an application's bundle. This
// system has no job-blessing service: nothing is ever installed, and every
// change answers NO with the error "not supported on this platform". No
// application of the suite calls it.

#import <Foundation/Foundation.h>

@interface PNKService : NSObject {
  NSString* m_name;
}
// The helper's job label, also its file name inside the bundle.
- (NSString*) name;
- (void) setName: (NSString*)name;
+ (PNKService*) serviceWithName: (NSString*)name;
@end

@interface PNKServiceManager : NSObject
+ (PNKServiceManager*) sharedManager;
// -isServiceInstalled: NO: no job is ever installed here.
- (BOOL) isServiceInstalled: (PNKService*)service;
// -installService:error:, -removeService:error:, -updateService:error:: NO,
// with the error (POSIX ENOTSUP, "not supported on this platform") handed
// out when asked for.
- (BOOL) installService: (PNKService*)service error: (NSError**)error;
- (BOOL) removeService: (PNKService*)service error: (NSError**)error;
- (BOOL) updateService: (PNKService*)service error: (NSError**)error;
// -isServiceNeedToUpdate: YES, as for any job that is not installed.
- (BOOL) isServiceNeedToUpdate: (PNKService*)service;
// -getServiceVersion: nil: the job is not installed.
- (NSString*) getServiceVersion: (PNKService*)service;
// -getServiceVersionWithPath: nil: no file here carries the information
// dictionary a helper has.
- (NSString*) getServiceVersionWithPath: (NSString*)path;
// -authorize: NO: there is no authorization to obtain; *authorization is
// left as it is.
- (BOOL) authorize: (void**)authorization;
@end

#endif
