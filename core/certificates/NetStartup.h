#ifndef OVSIGN_CERTIFICATES_NETSTARTUP_H
#define OVSIGN_CERTIFICATES_NETSTARTUP_H

// Start and stop of the network layer over the connectors library authlink.

#include "winport.h"

// NetInitialize loads authlink and takes its interface on the first call
// (65535 when either fails); reference counted; then 0.
DWORD NetInitialize(BOOL bShowProgress, DWORD dwCodePage);
// NetFinalize drops one reference; the last releases the connectors and
// unloads authlink. Harmless when not initialised.
void NetFinalize();
// NetSetCodePage hands the log code page to the connectors: 1 when they are
// not initialised, 65534 below version 8.
DWORD NetSetCodePage(DWORD dwCodePage);
// NetSetShowProgress: whether network operations show progress windows.
void NetSetShowProgress(BOOL bShow);

#endif
