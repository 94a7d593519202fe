#ifndef OV_COMMON_OVBINDING_H
#define OV_COMMON_OVBINDING_H

// The core library's clients (the web signing service, the manager) never
// link ovsign: they open it at run time and look every export up by name
// into one table of function pointers, OV_INTERFACE, and make all their
// calls through it. Each deliverable that holds this loader binds the
// library on its own. Binding is all or nothing: every slot filled, or no
// table at all.

#include <stddef.h>

#include "ovsign.h"

// The slot of an export the library does not build yet: it has no
// declaration to take a type from. The slot takes its export's own type
// as soon as the export lands in the list and in ovsign.h.
typedef void (*OVPendingProc)(void);

// OV_INTERFACE: one function pointer per export, slot n at index n, named
// and typed after the export (iface->OVSignData(...)). The order is the
// export list's.
struct OV_INTERFACE {
#define EXPORT_OP(slot, name, source) decltype(&::name) name;
#define EXPORT_PENDING(slot, name) OVPendingProc name;
#define EXPORT_UNSLOTTED(name, source)
#include "Exports.def"
#undef EXPORT_OP
#undef EXPORT_PENDING
#undef EXPORT_UNSLOTTED
};

// The number of slots of the table.
constexpr size_t kOVInterfaceSlots = sizeof(OV_INTERFACE) / sizeof(void*);

// kOVExportNames: slot n's export name at index n, from the same list.
inline constexpr const char* kOVExportNames[] = {
#define EXPORT_OP(slot, name, source) #name,
#define EXPORT_PENDING(slot, name) #name,
#define EXPORT_UNSLOTTED(name, source)
#include "Exports.def"
#undef EXPORT_OP
#undef EXPORT_PENDING
#undef EXPORT_UNSLOTTED
};
static_assert(sizeof(kOVExportNames) / sizeof(kOVExportNames[0]) == kOVInterfaceSlots, "one name a slot");

// OVLoad opens the core library and fills every slot of the table; 1 when
// the library is bound (also when it already was), 0 on any failure, which
// leaves nothing loaded and the table zero. The library is taken only by
// its absolute path in the folder of the module that holds this loader
// (the service's library, the manager's program), never from the current
// directory, and only when that folder can be written by no one but its
// owner, who is the user or root.
int OVLoad();

// OVGetInterface returns the table while the library is bound, else null.
// The pointer is good until OVUnload.
const OV_INTERFACE* OVGetInterface();

// OVUnload releases the library when it is bound and clears the table; it
// does not finalise the library (the client that called OVInitialize
// calls OVFinalize first). Harmless when nothing is bound.
void OVUnload();

#endif
