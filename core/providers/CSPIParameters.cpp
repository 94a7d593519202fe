// The international parameter store: built-in parameter records and the
// ".cap" parameter files, hashed or protected with the material the national
// store uses, so files of either store read in the other.

#include "CSPIParameters.h"

#include <string.h>

#include <string>
#include <vector>

#include "CSPI.h"
#include "CSPIParametersData.h"
#include "CSPParameters.h"
#include "SecureWipe.h"
#include "algointl/IntlRecords.h"

// The names come from the same list that declares the virtual functions in the class, so both have
// the same order. Moving an entry in the list changes the interface layout as well as this table.
const char* const CSPIParameters::s_szOperationNames[] = {
#define CSPIP_OP(position, name, params) #name,
#include "CSPIParameters.def"
#undef CSPIP_OP
};
const DWORD CSPIParameters::s_dwOperationCount = sizeof(s_szOperationNames) / sizeof(s_szOperationNames[0]);

namespace {

// The material is read per use, so a changed setting takes effect, and
// wiped afterwards.
struct Material {
  CSPProtectionMaterial m;
  Material() { CSPGetProtectionMaterial(&m); }
  // Being a destructor, this also runs on the early returns of the methods below, so none of them
  // has to wipe the material itself.
  ~Material() {
    ov::SecureWipe(&m, sizeof(m));
  }
};

// Succeeds only if the file has exactly dwExpected bytes. The callers rely on this when they
// address fields at fixed offsets without further checks.
bool ReadWholeFile(LPCSTR pszPath, std::vector<BYTE>& out, DWORD dwExpected) {
  if (!pszPath) return false;
  HANDLE h = CreateFile(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD dwHigh = 0;
  DWORD dwSize = GetFileSize(h, &dwHigh);
  // A nonzero high part means a file of 4 GB or more, whose low part alone could happen to equal
  // the expected size.
  bool ok = dwSize != INVALID_FILE_SIZE && dwHigh == 0 && dwSize == dwExpected;
  if (ok) {
    out.assign(dwSize, 0);
    DWORD dwRead = 0;
    ok = ReadFile(h, out.data(), dwSize, &dwRead, nullptr) && dwRead == dwSize;
  }
  CloseHandle(h);
  return ok;
}

// CREATE_ALWAYS empties an existing file at once, and a later failure deletes it. A half-written
// file is thus not left behind, but neither are the earlier contents.
bool WriteWholeFile(LPCSTR pszPath, const std::vector<BYTE>& data) {
  if (!pszPath) return false;
  HANDLE h = CreateFile(pszPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD dwWritten = 0;
  bool ok = WriteFile(h, data.data(), DWORD(data.size()), &dwWritten, nullptr) && dwWritten == data.size();
  // CloseHandle stands first so that it runs even after a failed write; a failed close also counts
  // as a failed write.
  ok = CloseHandle(h) && ok;
  if (!ok) DeleteFile(pszPath);
  return ok;
}

// A big-endian hex text into `words` words of word form.
bool PutHex(const char* pszHex, uint32_t words, uint8_t* field) {
  std::vector<uint8_t> be;
  size_t n = strlen(pszHex);
  // Two digits make a byte, so a text of odd length is refused; leading zeros must be written out.
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = pszHex[i + k];
      // The ranges are tested from the highest character code down: lower case, upper case, then
      // digits. "1F" gives 1, then 1 * 16 + 15 = 31. Other characters are not detected, so the
      // texts must be pure hex.
      v = v * 16 + unsigned(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
    }
    be.push_back(uint8_t(v));
  }
  return intl::WordsFromBigEndian(be.data(), be.size(), words, field);
}

// The output is optional, and null skips it. No size is passed, so the buffer must meet the
// minimum given in the header.
void CopyText(LPSTR pszOut, const char* pszText) {
  if (pszOut) strcpy(pszOut, pszText);
}

// Turns a curve's hex texts into a record. It stops at the first number that cannot be converted
// and leaves the record partly filled, so the caller must drop it on false.
bool BuildECDSA(const CSPIStandardCurve& c, IntlECDSAParameters& r) {
  // The callers copy out the whole record, so bytes that are not set below must be zero.
  memset(&r, 0, sizeof(r));
  // The order N is stored with the same word count as the field elements.
  uint32_t w = intl::WordCount(c.dwFieldBits);
  r.dwFieldTag = INTL_ECDSA_PRIME_FIELD_TAG + c.dwFieldBits;
  r.dwHashBits = c.dwHashBits;
  return PutHex(c.pszP, w, r.bP) && PutHex(c.pszA, w, r.bA) && PutHex(c.pszB, w, r.bB) &&
         PutHex(c.pszGx, w, r.bGx) && PutHex(c.pszGy, w, r.bGy) && PutHex(c.pszN, w, r.bN);
}

}  // namespace

BOOL CSPIParameters::ReadSBoxText(LPCSTR pszPath, BYTE* pSBox) {
  // The text form is the national store's; its reader needs no owner.
  CSPParameters national(nullptr);
  return national.ReadSBoxText(pszPath, pSBox);
}

BOOL CSPIParameters::SetOwner(CSPI* pOwner) {
  m_pOwner = pOwner;
  return TRUE;
}

// A hashed file is the record followed by its 32-byte hash, so a 64-byte S-box makes a file of 96.
// pData is written only once the hash matches; on failure it keeps its contents.
bool CSPIParameters::ReadHashed(LPCSTR pszPath, BYTE* pData, DWORD dwSize) {
  if (!m_pOwner || !pData) return false;
  std::vector<BYTE> file;
  if (!ReadWholeFile(pszPath, file, dwSize + 32)) return false;
  Material mat;
  if (m_pOwner->GOST34311CheckHash(file.data(), dwSize, mat.m.bSBox, mat.m.bStartVector, file.data() + dwSize) != 0)
    return false;
  memcpy(pData, file.data(), dwSize);
  return true;
}

// Writes the layout ReadHashed expects. The vector is enlarged before hashing, so that the hash
// can be written straight behind the record.
bool CSPIParameters::WriteHashed(LPCSTR pszPath, const BYTE* pData, DWORD dwSize) {
  if (!m_pOwner || !pData) return false;
  std::vector<BYTE> file(pData, pData + dwSize);
  file.resize(dwSize + 32);
  Material mat;
  if (m_pOwner->GOST34311HashData(pData, dwSize, mat.m.bSBox, mat.m.bStartVector, file.data() + dwSize) != 0)
    return false;
  return WriteWholeFile(pszPath, file);
}

// The 80 bytes are the encrypted S-box at 0, an 8-byte tail at 64, the tail length at 72 and the
// 4-byte MAC at 76. WriteProtectedSBox must keep to the same offsets.
BOOL CSPIParameters::ReadProtectedSBox(LPCSTR pszPath, BYTE* pSBox) {
  if (!m_pOwner || !pSBox) return FALSE;
  std::vector<BYTE> file;
  if (!ReadWholeFile(pszPath, file, CSPI_PROTECTED_SBOX_FILE_SIZE)) return FALSE;
  Material mat;
  // The S-box is 64 bytes, a multiple of 8, so the only tail length UnprotectData accepts here is
  // 0; any other stored value makes the read fail.
  DWORD dwTailLength = intl::ReadU32(file.data() + 72);
  // Decryption is done in place on a local copy, so pSBox changes only on success.
  BYTE sbox[64];
  memcpy(sbox, file.data(), 64);
  bool ok = m_pOwner->UnprotectData(sbox, 64, mat.m.bSBox, mat.m.bStartVector, file.data() + 76, file.data() + 64,
                                    dwTailLength, nullptr, mat.m.bKey) == 0;
  if (ok) memcpy(pSBox, sbox, 64);
  memset(sbox, 0, sizeof(sbox));
  return ok;
}

BOOL CSPIParameters::ReadHashedSBox(LPCSTR pszPath, BYTE* pSBox) { return ReadHashed(pszPath, pSBox, 64); }

BOOL CSPIParameters::WriteProtectedSBox(LPCSTR pszPath, const BYTE* pSBox) {
  if (!m_pOwner || !pSBox) return FALSE;
  std::vector<BYTE> file(CSPI_PROTECTED_SBOX_FILE_SIZE, 0);
  // ProtectData encrypts in place, so it works on this copy and the caller's S-box stays as it is.
  memcpy(file.data(), pSBox, 64);
  Material mat;
  DWORD dwTailLength = 0;
  if (m_pOwner->ProtectData(file.data(), 64, mat.m.bSBox, mat.m.bStartVector, file.data() + 76, file.data() + 64,
                            &dwTailLength, nullptr, mat.m.bKey) != 0)
    return FALSE;
  // The length is known only after ProtectData has run. The tail field is stored at its full 8
  // bytes, here all zero.
  intl::WriteU32(file.data() + 72, uint32_t(dwTailLength));
  return WriteWholeFile(pszPath, file);
}

BOOL CSPIParameters::WriteHashedSBox(LPCSTR pszPath, const BYTE* pSBox) { return WriteHashed(pszPath, pSBox, 64); }

BOOL CSPIParameters::ReadRSAParameters(LPCSTR pszPath, BYTE* pParameters) {
  // The record takes 8 bytes and its hash 32, which makes the 40 of CSPI_RSA_FILE_SIZE.
  return ReadHashed(pszPath, pParameters, INTL_RSA_PARAMETERS_SIZE);
}
BOOL CSPIParameters::WriteRSAParameters(LPCSTR pszPath, const BYTE* pParameters) {
  return WriteHashed(pszPath, pParameters, INTL_RSA_PARAMETERS_SIZE);
}

// An RSA record holds just the modulus and hash sizes, so it is built from the table without any
// conversion. Valid indexes are 0 to 3, the length of g_StandardRSASizes.
BOOL CSPIParameters::GetStandardRSAParameters(DWORD dwIndex, BYTE* pParameters) {
  if (dwIndex >= 4 || !pParameters) return FALSE;
  IntlRSAParameters p{uint32_t(g_StandardRSASizes[dwIndex].dwModulusBits), uint32_t(g_StandardRSASizes[dwIndex].dwHashBits)};
  memcpy(pParameters, &p, sizeof(p));
  return TRUE;
}

// Each output may be null, so a caller can ask for a single item, such as the name.
BOOL CSPIParameters::GetStandardRSAParametersInfo(DWORD dwIndex, DWORD* pdwModulusBits, DWORD* pdwHashBits,
                                                  LPSTR pszName, LPSTR pszOID) {
  if (dwIndex >= 4) return FALSE;
  const CSPIStandardRSA& r = g_StandardRSASizes[dwIndex];
  if (pdwModulusBits) *pdwModulusBits = r.dwModulusBits;
  if (pdwHashBits) *pdwHashBits = r.dwHashBits;
  CopyText(pszName, r.pszName);
  CopyText(pszOID, r.pszOID);
  return TRUE;
}

BOOL CSPIParameters::ReadDSAParameters(LPCSTR pszPath, BYTE* pParameters) {
  return ReadHashed(pszPath, pParameters, INTL_DSA_PARAMETERS_SIZE);
}
BOOL CSPIParameters::WriteDSAParameters(LPCSTR pszPath, const BYTE* pParameters) {
  return WriteHashed(pszPath, pParameters, INTL_DSA_PARAMETERS_SIZE);
}

BOOL CSPIParameters::GetStandardDSAParameters(DWORD dwIndex, BYTE* pParameters, DWORD* pdwHashBits) {
  if (dwIndex >= 3 || !pParameters) return FALSE;
  const CSPIStandardDSA& d = g_StandardDSAGroups[dwIndex];
  IntlDSAParameters r;
  memset(&r, 0, sizeof(r));
  r.dwPBits = uint32_t(d.dwPBits);
  r.dwQBits = uint32_t(d.dwQBits);
  // P and G take the word count of P, while Q has its own. The record is built locally, so
  // pParameters is untouched if a conversion fails.
  if (!PutHex(d.pszP, intl::WordCount(r.dwPBits), r.bP) || !PutHex(d.pszQ, intl::WordCount(r.dwQBits), r.bQ) ||
      !PutHex(d.pszG, intl::WordCount(r.dwPBits), r.bG))
    return FALSE;
  memcpy(pParameters, &r, sizeof(r));
  if (pdwHashBits) *pdwHashBits = d.dwHashBits;
  return TRUE;
}

BOOL CSPIParameters::GetStandardDSAParametersInfo(DWORD dwIndex, DWORD* pdwPBits, DWORD* pdwHashBits, LPSTR pszName,
                                                  LPSTR pszOID) {
  if (dwIndex >= 3) return FALSE;
  const CSPIStandardDSA& d = g_StandardDSAGroups[dwIndex];
  if (pdwPBits) *pdwPBits = d.dwPBits;
  if (pdwHashBits) *pdwHashBits = d.dwHashBits;
  CopyText(pszName, d.pszName);
  CopyText(pszOID, d.pszOID);
  return TRUE;
}

BOOL CSPIParameters::ReadECDSAParameters(LPCSTR pszPath, BYTE* pParameters) {
  return ReadHashed(pszPath, pParameters, INTL_ECDSA_PARAMETERS_SIZE);
}
BOOL CSPIParameters::WriteECDSAParameters(LPCSTR pszPath, const BYTE* pParameters) {
  return WriteHashed(pszPath, pParameters, INTL_ECDSA_PARAMETERS_SIZE);
}

BOOL CSPIParameters::GetStandardECDSAParameters(DWORD dwIndex, BYTE* pParameters) {
  if (dwIndex >= 11 || !pParameters) return FALSE;
  IntlECDSAParameters r;
  // A failed conversion returns before the copy, so no partial record reaches the caller.
  if (!BuildECDSA(g_StandardECDSACurves[dwIndex], r)) return FALSE;
  memcpy(pParameters, &r, sizeof(r));
  return TRUE;
}

BOOL CSPIParameters::GetStandardECDSAParametersInfo(DWORD dwIndex, BYTE* pHeader, DWORD* pdwHashBits, LPSTR pszName,
                                                    LPSTR pszOID) {
  if (dwIndex >= 11) return FALSE;
  const CSPIStandardCurve& c = g_StandardECDSACurves[dwIndex];
  // The header is 8 bytes: the field tag, made as in BuildECDSA, so a 256-bit curve gives the base
  // tag plus 256, and then a zero word. The curve numbers are not converted for it.
  if (pHeader) {
    intl::WriteU32(pHeader, INTL_ECDSA_PRIME_FIELD_TAG + uint32_t(c.dwFieldBits));
    intl::WriteU32(pHeader + 4, 0);
  }
  if (pdwHashBits) *pdwHashBits = c.dwHashBits;
  CopyText(pszName, c.pszName);
  CopyText(pszOID, c.pszOID);
  return TRUE;
}

// The OID must match as text, character for character. The index found can be passed to
// GetStandardECDSAParameters; if there is no match, pdwIndex is not written.
BOOL CSPIParameters::FindStandardECDSAParametersByOID(LPCSTR pszOID, DWORD* pdwIndex) {
  if (!pszOID) return FALSE;
  for (DWORD i = 0; i < 11; ++i) {
    if (strcmp(pszOID, g_StandardECDSACurves[i].pszOID) == 0) {
      if (pdwIndex) *pdwIndex = i;
      return TRUE;
    }
  }
  return FALSE;
}
