#pragma once
// Binding a provider library's entry points by name into a table of typed
// pointers. Both facades describe their tables as arrays of ProviderEntry,
// generated from the providers' entry lists.

#include <stddef.h>

#include "LibraryLoading.h"
#include "winport.h"

template <class Table>
struct ProviderEntry {
  const char* pszName;
  void (*pfnStore)(Table& table, FARPROC pfn);
};

// PROVIDER_ENTRY(Table, name) is the entry that stores `name` into the member
// of the same name, converted to its PFN_<name> type.
#define PROVIDER_ENTRY(Table, name) \
  ProviderEntry<Table> { #name, [](Table& table, FARPROC pfn) { table.name = reinterpret_cast<PFN_##name>(pfn); } }

// BindEntries looks up every entry of `entries` in `hModule` and stores it in
// `table`, null when the library lacks it. With bRequired it stops at the
// first missing entry and leaves the later members as they were. It returns
// the index of the first missing entry, or N when all of them were found.
template <class Table, size_t N>
size_t BindEntries(HMODULE hModule, Table& table, const ProviderEntry<Table> (&entries)[N], bool bRequired) {
  size_t nMissing = N;
  for (size_t i = 0; i < N; ++i) {
    FARPROC pfn = GetProcAddress(hModule, entries[i].pszName);
    entries[i].pfnStore(table, pfn);
    if (pfn == nullptr && nMissing == N) {
      nMissing = i;
      if (bRequired) break;
    }
  }
  return nMissing;
}

// BindRequiredEntries binds every entry of `entries` as required and tells
// the events log which one the library `pszFileName` lacks; true when all
// were found.
template <class Table, size_t N>
bool BindRequiredEntries(HMODULE hModule, const char* pszFileName, Table& table,
                         const ProviderEntry<Table> (&entries)[N]) {
  const size_t nMissing = BindEntries(hModule, table, entries, true);
  if (nMissing == N)
    return true;
  ov::ReportMissingEntryPoint(pszFileName, entries[nMissing].pszName);
  return false;
}
