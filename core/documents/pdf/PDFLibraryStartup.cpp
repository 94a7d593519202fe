// The docseal binding: the library loaded from ovsign's own folder, its
// IPDF object and the crypto provider handed to it, reference counted
// across the library's start and stop (which serialise these calls).

#include "documents/pdf/PDFLibraryStartup.h"

#include <new>

#include "LibraryLoading.h"
#include "docseal/PDFInterface.h"
#include "documents/DocumentLibrariesStartup.h"
#include "documents/pdf/CAPDFCryptoProvider.h"
#include "formats/FormatsStartup.h"
#include "frame/OutsideLibraries.h"

namespace {

// While the use count is above zero, the IPDF and the provider are both set; at zero both are
// null. The function pointer follows the module's load count instead.
struct PDFBinding {
  PFN_PDFGetInterface pfnGetInterface = nullptr;
  ULONGLONG qwUseCount = 0;
  IPDF* pPDF = nullptr;
  CAPDFCryptoProvider* pProvider = nullptr;
};

PDFBinding s_binding;

} // namespace

BOOL PDFLibraryLoad() {
  OutsideLibrary& lib = TheOutsideLibraries().PDFLibrary;
  if (lib.hModule == nullptr) {
    char szPath[1041];
    if (!OwnFolderLibraryPath(lib.pszFileName, szPath, sizeof(szPath)))
      return FALSE;
    HMODULE hModule = ov::LoadLibraryReported(szPath);
    if (hModule == nullptr)
      return FALSE;
    auto pfn = reinterpret_cast<PFN_PDFGetInterface>(GetProcAddress(hModule, PDF_EXPORT_GET_INTERFACE));
    if (pfn == nullptr) {
      ov::ReportMissingEntryPoint(szPath, PDF_EXPORT_GET_INTERFACE);
      FreeLibrary(hModule);
      return FALSE;
    }
    // Nothing is recorded until both the module and its entry point are found, so a failed load
    // changes no state and a later call tries again.
    lib.hModule = hModule;
    lib.dwLoadCount = 0;
    s_binding.pfnGetInterface = pfn;
  }
  lib.dwLoadCount++;
  return TRUE;
}

DWORD PDFLibraryGetInterface(IPDF** ppPDF) {
  if (TheOutsideLibraries().PDFLibrary.hModule == nullptr || s_binding.pfnGetInterface == nullptr)
    return 0;
  return static_cast<DWORD>(s_binding.pfnGetInterface(ppPDF));
}

void PDFLibraryUnload() {
  OutsideLibrary& lib = TheOutsideLibraries().PDFLibrary;
  if (lib.hModule == nullptr)
    return;
  // The entry point lies inside the module, so its pointer is cleared with the last load.
  if (--lib.dwLoadCount == 0) {
    FreeLibrary(lib.hModule);
    lib.hModule = nullptr;
    s_binding.pfnGetInterface = nullptr;
  }
}

DWORD PDFLibraryInitialize() {
  // A repeated start just counts; the module's load count stays as it is.
  if (s_binding.qwUseCount != 0) {
    s_binding.qwUseCount++;
    return 0;
  }
  if (!PDFLibraryLoad())
    return 65534;
  IPDF* pPDF = nullptr;
  if (PDFLibraryGetInterface(&pPDF) == 0 || pPDF == nullptr) {
    PDFLibraryUnload();
    return 65535;
  }
  // The non-throwing new lets a failed allocation take the same path as a refused provider, ending
  // as 6.
  auto* pProvider = new (std::nothrow) CAPDFCryptoProvider(LibraryPDFCryptoServices());
  const DWORD r = pProvider != nullptr ? pPDF->SetCryptoProvider(pProvider) : PDF_ERROR_MEMORY;
  // Undoes the steps so far; deleting a null provider does nothing.
  if (r != PDF_OK) {
    delete pProvider;
    pPDF->Release();
    PDFLibraryUnload();
    return PDFErrorToOV(r);
  }
  s_binding.pPDF = pPDF;
  s_binding.pProvider = pProvider;
  s_binding.qwUseCount = 1;
  return 0;
}

void PDFLibraryFinalize() {
  // A stop without a start is ignored, and the first test keeps the unsigned count from wrapping
  // below zero.
  if (s_binding.qwUseCount == 0 || --s_binding.qwUseCount != 0)
    return;
  // docseal lets go of the provider before the provider goes.
  s_binding.pPDF->Release();
  s_binding.pPDF = nullptr;
  delete s_binding.pProvider;
  s_binding.pProvider = nullptr;
  PDFLibraryUnload();
}

PDFScope PDFLibraryScope() {
  PDFScope scope;
  if (s_binding.qwUseCount != 0)
    scope.pPDF = s_binding.pPDF;
  scope.pFormats = ThePKIFormats();
  return scope;
}
