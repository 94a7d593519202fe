#ifndef OVSIGN_LIBRARY_CMPACCOUNT_H
#define OVSIGN_LIBRARY_CMPACCOUNT_H

// ReleaseOwnOrvelParamsCache wipes and frees the registration data that
// OVGetOwnOrvelParams keeps for OVModifyOwnOrvelParams; the library's
// finalisation runs it.
void ReleaseOwnOrvelParamsCache();

#endif
