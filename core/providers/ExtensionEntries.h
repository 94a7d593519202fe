#pragma once
// algoext's entry points as a binding table, shared by both facades: Table
// has a member for each entry of algoext's list.

#include "ProviderBinder.h"
#include "algoext/AlgoextApi.h"

template <class Table>
inline constexpr ProviderEntry<Table> kExtensionEntries[] = {
#define ALGOEXT_REQUIRED(ret, name, params) PROVIDER_ENTRY(Table, name),
#include "algoext/AlgoextEntries.def"
#undef ALGOEXT_REQUIRED
};
