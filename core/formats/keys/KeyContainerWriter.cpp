// The key container writer by protection kind: 1 international keys in a
// PFX, 2 a national key in the older own container (or a PFX when the caller
// or the settings ask for it), 3 a national key in a marked PFX.

#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

const DWORD kInternational = 1;
const DWORD kNational = 2;
const DWORD kNationalMarked = 3;
// The marking length of the marked kind.
const DWORD kMarkLength = 32;

}  // namespace

BOOL SPKIFormats::WriteKeyContainerByKind(IPKIPrivateKey* pKey, IPKISignedData* pBundle, DWORD dwKind, DWORD dwMark,
                                          BOOL bNoOldFormat, LPCSTR pszPassword, Blob* pOut) {
  if (!pKey || !pOut || dwKind < kInternational || dwKind > kNationalMarked) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (dwKind == kNational && !bNoOldFormat && !GetMakePFXContainer()) {
      // A key list is written with its keys in their positions.
      if (IsKeyList(pKey) && !CheckKeyContainerKeys(pKey)) return FALSE;
      return CreateKeyContainer(pKey, pszPassword, pOut);
    }
    const BOOL national = dwKind == kInternational ? FALSE : TRUE;
    DWORD mark = dwKind == kNationalMarked && m_dwMarkKeyAttributes ? 1 : dwMark;
    PKIRef<IPKIKeyContainerV2> pfx;
    if (!CreateKeyContainerV2(pfx.out())) return FALSE;
    // The marked kind needs the PFX's marking; a mark value goes wherever
    // the PFX can take it.
    if (dwKind == kNationalMarked || mark) {
      PKIRef<IPKIPfxKeyAttributes> marking;
      bool has = pfx->QueryInterface(PKI_IID_PFX_KEY_ATTRIBUTES, marking.outVoid()) == 0 && marking;
      if (dwKind == kNationalMarked && (!has || marking->SetMarkLength(kMarkLength) != 0)) return FALSE;
      if (has && mark && marking->SetMarkValue(mark) != 0) return FALSE;
    }
    if (!AddKeysToPFX(pfx.get(), pKey, pszPassword)) return FALSE;
    if (pBundle && !AddCertificatesToPFX(pfx.get(), pBundle, national, pszPassword)) return FALSE;
    return SealPFX(pfx.get(), national, pszPassword, pOut);
  });
}
