#ifndef ALGOBASE_ALGOBASEENTRIES_H
#define ALGOBASE_ALGOBASEENTRIES_H
/* The pointer types of algobase's entry points (PFN_<name>), from the one
 * list of them, AlgobaseEntries.def. Callers that load the library by name
 * cast to these. */

#include "winport.h"
#include "Dstu4145Records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ALGOBASE_REQUIRED(ret, name, params) typedef ret(*PFN_##name) params;
#define ALGOBASE_OPTIONAL(ret, name, params) typedef ret(*PFN_##name) params;
#include "AlgobaseEntries.def"
#undef ALGOBASE_REQUIRED
#undef ALGOBASE_OPTIONAL

#ifdef __cplusplus
}
#endif

#endif
