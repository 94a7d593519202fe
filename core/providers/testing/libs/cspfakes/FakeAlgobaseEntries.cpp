// Every entry point of algobase's list, recording its call and answering
// success (zero when told to fail). They are weak: the toy algorithms of
// FakeAlgobase.cpp replace the ones they implement, so the fake has each
// name of the list and no more, in all its variants.

// The answering entry points ignore their arguments.
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define FAKE_ENTRY_ATTRIBUTES __attribute__((weak))
#include "FakeRecorder.h"
#include "algobase/AlgobaseEntries.h"

#ifdef FAKE_MISSING_REQUIRED
#define FAKE_LEAVE_OUT_DSTU4145Trace ~, 1
#endif

#define ALGOBASE_REQUIRED FAKE_ANSWERING_ENTRY
#ifdef FAKE_NO_OPTIONAL
#define ALGOBASE_OPTIONAL(ret, name, params)
#else
#define ALGOBASE_OPTIONAL FAKE_ANSWERING_ENTRY
#endif
#include "algobase/AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL
