#pragma once
// What the provider facades' operation lists (CSP.def, CSPI.def) name: the
// result codes and records of CSPTypes.h, and the classes they take only by
// pointer. The formats library builds its views of the facades from this and
// the lists; the facades themselves (and these classes) are the core
// library's.

#include "facades/CSPTypes.h"

struct AlgorithmParameterSet;
class IRandomSource;
class IKeyDevice;
class IKeyDeviceI;
