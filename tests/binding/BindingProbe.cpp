// A module that holds the core-library loader as the web service's library
// will, for the loader tests: each copy of it in a folder of its own binds
// on its own. The unit is compiled in here, not linked, so that the tests
// can read its statics as they stand after a failed load.
#include "OVBinding.cpp"

OV_EXPORT int ProbeLoad(void) { return OVLoad(); }
OV_EXPORT const OV_INTERFACE* ProbeGetInterface(void) { return OVGetInterface(); }
OV_EXPORT void ProbeUnload(void) { OVUnload(); }
// The table and the handle whatever their state, for the tests alone.
OV_EXPORT const OV_INTERFACE* ProbeTable(void) { return &s_Iface; }
OV_EXPORT HMODULE ProbeLibrary(void) { return s_hLibrary; }
