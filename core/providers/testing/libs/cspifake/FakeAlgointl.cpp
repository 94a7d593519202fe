// Fake algointl: each entry point of the provider's list counts its calls
// and answers success (TRUE, or a non-null handle) unless a test has told it
// to fail or to throw. Buffers are left as they are. Built from the same
// list as the facade's table, so it never misses a name by accident.

// The entry points ignore their arguments.
#pragma GCC diagnostic ignored "-Wunused-parameter"

#include "FakeRecorder.h"
#include "algointl/AlgointlApi.h"

#ifdef FAKE_MISSING_REQUIRED
#define FAKE_LEAVE_OUT_ECDHCalculateSharedSecret ~, 1
#endif

#define ALGOINTL_REQUIRED FAKE_ANSWERING_ENTRY
#ifdef FAKE_NO_OPTIONAL
#define ALGOINTL_OPTIONAL(ret, name, params)
#else
#define ALGOINTL_OPTIONAL FAKE_ANSWERING_ENTRY
#endif
#include "algointl/AlgointlEntries.def"
#undef ALGOINTL_REQUIRED
#undef ALGOINTL_OPTIONAL

// Control of the fake, for the tests: FakeIntlSetFail(name, skip, times,
// throw) makes the entry point fail `times` times (-1: always) after `skip`
// good calls, throwing instead when `throw` is non-zero.
FAKE_RECORDER_EXPORTS(FakeIntl)
