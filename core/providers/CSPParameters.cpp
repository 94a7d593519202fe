/*
 * Loads, checks and stores curve parameters and S-boxes, either from built-in tables or from text
 * and binary files. A binary form is built in two steps: a method first adds a hash, or protects
 * the data with the key material from CSPGetProtectionMaterial, and WriteLayered then adds a
 * password layer when the owner has a password. Reading runs the other way, with ReadLayered
 * removing the password layer before the method checks what is inside. File sizes are fixed for
 * each form, or derived from the content, and a file of another size is refused. The cryptography
 * is done by the owner CSP, so the hashed and protected forms fail without one, while the text
 * files, the tables and the raw 64-byte S-box files work without it.
 */
#include "CSPParameters.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CSP.h"
#include "CSPInternal.h"
#include "CSPParametersData.h"
#include "SecureBuffer.h"

const char* const CSPParameters::s_szOperationNames[] = {
#define CSPP_OP(position, name, params) #name,
#include "CSPParameters.def"
#undef CSPP_OP
};
const DWORD CSPParameters::s_dwOperationCount = sizeof(s_szOperationNames) / sizeof(s_szOperationNames[0]);

namespace {

const DWORD kSBoxSize = 64;
const DWORD kParametersBlock = DSTU4145_PARAMETERS_SIZE + DSTU4145_RECORD_SIZE;  // 256
// Layout: the parameter block, the S-box, then a 32-byte hash over both.
const DWORD kHashedParametersSize = kParametersBlock + kSBoxSize + 32;           // 352
// The form hashed with DSTU 7564 carries no S-box: 256 bytes of parameters and a 32-byte hash.
const DWORD kDSTUHashedParametersSize = kParametersBlock + 32;                   // 288
const DWORD kCipherSetSize = CIPHER_SBOX_SET_SIZE;
// Equals the DSTU layer size computed in WriteLayered for 1024 bytes: 1024 is already a multiple
// of 32, and 65 more gives 1089. The two must stay in step.
const DWORD kProtectedCipherSetSize = 32 + kCipherSetSize + 32 + 1;  // 1089
// 2048 bytes covered by a CRC, then the 4-byte CRC itself.
const DWORD kPlainCipherSetSize = 2048 + 4;                           // 2052
// Upper limit for the variable-length hashed file, its hash included; the writer applies the same
// limit to the size before any password layer.
const DWORD kMaxHashedFile = 4096;

// Query codes the parameter store asks its owner.
const DWORD kQueryProtectedFiles = 12;
// Asked before the DSTU 7564 hashed forms are used.
const DWORD kQueryDSTUHash = 16;
const DWORD kQueryCipherSBoxes = 23;
const DWORD kQueryDenseNumbers = 24;

// Built-in protection material, used unless the settings name other values.
// Every installation that shares parameter files must use the same values.
const BYTE kDefaultStartVector[32] = {0x4F, 0x72, 0x76, 0x65, 0x6C, 0x20, 0x70, 0x61, 0x72, 0x61, 0x6D,
                                      0x65, 0x74, 0x65, 0x72, 0x20, 0x66, 0x69, 0x6C, 0x65, 0x73, 0x20,
                                      0x73, 0x74, 0x61, 0x72, 0x74, 0x20, 0x76, 0x65, 0x63, 0x2E};
// Replaced by the "ProtectionKey" setting. It is the key of the inner protection in
// WriteProtectedSBox and WriteProtectedDSTU4145Parameters.
const BYTE kDefaultKey[32] = {0x3A, 0x91, 0x5C, 0xE2, 0x07, 0xB8, 0x64, 0x1F, 0xD5, 0x2E, 0x83,
                              0x49, 0xF6, 0x0B, 0xA7, 0x72, 0x1C, 0xE9, 0x58, 0x36, 0xBD, 0x04,
                              0x6A, 0xC3, 0x9F, 0x21, 0x7E, 0xD0, 0x45, 0xB2, 0x18, 0x8C};
// Replaced by the "CipherSBoxKey" setting and used only for the cipher S-box sets.
const BYTE kDefaultCipherKey[32] = {0xC6, 0x13, 0x7A, 0xE4, 0x5B, 0x02, 0x9D, 0x38, 0xF1, 0x6E, 0x27,
                                    0xA9, 0x50, 0xCB, 0x84, 0x1D, 0x63, 0xB7, 0x0E, 0xD2, 0x49, 0x95,
                                    0x2C, 0xFA, 0x71, 0x08, 0xE3, 0x5F, 0xAC, 0x36, 0x8B, 0x17};

// Overwrites pValue only when the setting is binary and exactly dwSize bytes long; otherwise the
// default already in pValue stays. The buffer limits settings to 64 bytes, and a longer one makes
// the query fail, so it also leaves the default.
void ReadSetting(HKEY hKey, LPCSTR pszName, BYTE* pValue, DWORD dwSize) {
  BYTE bBuffer[64];
  DWORD dwType = 0, cb = sizeof(bBuffer);
  if (RegQueryValueEx(hKey, pszName, nullptr, &dwType, bBuffer, &cb) == ERROR_SUCCESS && dwType == REG_BINARY &&
      cb == dwSize)
    memcpy(pValue, bBuffer, dwSize);
  // Done on every path, since the buffer may hold key bytes even when the value was rejected.
  CSPWipe(bBuffer, sizeof(bBuffer));
}

// Turns backslashes into slashes for the POSIX open. A null path becomes an empty one, which open
// refuses.
std::string SlashPath(LPCSTR pszPath) {
  std::string s(pszPath ? pszPath : "");
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// A text file opened for reading: a regular file only, and the opening
// never waits on a FIFO.
FILE* OpenTextFile(LPCSTR pszPath) {
  // O_NONBLOCK keeps open from waiting for a writer on a FIFO; the type check below then turns the
  // FIFO away.
  const int fd = open(SlashPath(pszPath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  // On success the stream takes over fd, and fclose closes both. The close on the next line is
  // only for the case where no stream was made.
  FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : nullptr;
  if (!f) close(fd);
  return f;
}

// Reads the whole file when it has at most dwMax bytes.
bool ReadFileBytes(LPCSTR pszPath, std::vector<BYTE>& data, DWORD dwMax) {
  // An empty file counts as success with empty data, so callers that need content must check the
  // size, as ReadExact does.
  data.clear();
  if (!pszPath) return false;
  HANDLE h = CreateFile(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD dwHigh = 0;
  DWORD dwSize = GetFileSize(h, &dwHigh);
  // The size is judged before anything is allocated, so an oversized file costs no memory. A
  // nonzero high part means 4 GiB or more.
  bool bOk = dwSize != INVALID_FILE_SIZE && dwHigh == 0 && dwSize <= dwMax;
  if (bOk) {
    data.resize(dwSize);
    DWORD dwRead = 0;
    bOk = dwSize == 0 || (ReadFile(h, data.data(), dwSize, &dwRead, nullptr) && dwRead == dwSize);
  }
  CloseHandle(h);
  // A partial read may already have put file bytes in the buffer, so they are wiped before it is
  // emptied.
  if (!bOk) {
    CSPWipe(data.data(), data.size());
    data.clear();
  }
  return bOk;
}

// Passing dwSize as the limit rejects longer files before reading. A shorter one is read and then
// refused, with its bytes still in data, so data must not be used after a false result.
bool ReadExact(LPCSTR pszPath, std::vector<BYTE>& data, DWORD dwSize) {
  return ReadFileBytes(pszPath, data, dwSize) && data.size() == dwSize;
}

// Writes the file; one that cannot be written in full is deleted.
bool WriteFileBytes(LPCSTR pszPath, const BYTE* pData, DWORD dwSize) {
  if (!pszPath) return false;
  // CREATE_ALWAYS empties an existing file at once, so after a failed write the earlier content is
  // gone too.
  HANDLE h = CreateFile(pszPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD dwWritten = 0;
  bool bOk = WriteFile(h, pData, dwSize, &dwWritten, nullptr) && dwWritten == dwSize;
  // CloseHandle stands first so that it runs even when the write failed. A failed close also
  // counts as a failed write.
  bOk = CloseHandle(h) && bOk;
  if (!bOk) DeleteFile(pszPath);
  return bOk;
}

// memcpy allows any alignment, which matters because the offsets in the file forms follow from the
// data size. Values are stored in the host's byte order.
void PutU32(BYTE* p, uint32_t u) { memcpy(p, &u, 4); }
uint32_t GetU32(const BYTE* p) {
  uint32_t u;
  memcpy(&u, p, 4);
  return u;
}

using Wiped = ov::WipeOnExit<std::vector<BYTE>>;

// The S-box in the provider's packed form from rows of entries and back:
// rows 0 to 7 (K1 to K8), 8 bytes a row, entry 2i in the high four bits.
void PackRows(const BYTE rows[8][16], BYTE* pSBox) {
  // Entries are cut to four bits, so a row starting with 0xA, 0x5 gives 0xA5 as its first byte.
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 8; ++i)
      pSBox[8 * r + i] = static_cast<BYTE>(((rows[r][2 * i] & 0xF) << 4) | (rows[r][2 * i + 1] & 0xF));
}

// Exact inverse of PackRows: 0xA5 becomes entries 0xA and 0x5.
void UnpackRows(const BYTE* pSBox, BYTE rows[8][16]) {
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 8; ++i) {
      rows[r][2 * i] = pSBox[8 * r + i] >> 4;
      rows[r][2 * i + 1] = pSBox[8 * r + i] & 0xF;
    }
}

// Expects one label token and then 128 hexadecimal numbers, row by row. The output is written only
// after all of them were read.
bool ReadTextSBox(FILE* f, BYTE* pSBox) {
  char token[256];
  if (fscanf(f, "%255s", token) != 1) return false;
  BYTE rows[8][16];
  for (int g = 0; g < 4; ++g)
    for (int half = 0; half < 2; ++half)
      for (int j = 0; j < 16; ++j) {
        unsigned int u;
        if (fscanf(f, "%x", &u) != 1) return false;
        // 2 * g + half runs from 0 to 7 in file order. Only the low four bits are kept, so 1F is
        // taken as F.
        rows[2 * g + half][j] = static_cast<BYTE>(u & 0xF);
      }
  PackRows(rows, pSBox);
  return true;
}

bool SkipToken(FILE* f) {
  char token[256];
  return fscanf(f, "%255s", token) == 1;
}

// Word 0 is the least significant. For the words {0, 5} the top nonzero word has index 1, which
// gives 32 bits plus 3 for the value 5, so 35. All zero words give 0.
uint32_t BitLength(const uint32_t* pWords, int nWords) {
  for (int i = nWords - 1; i >= 0; --i)
    if (pWords[i]) {
      uint32_t bits = 32 * i;
      for (uint32_t w = pWords[i]; w; w >>= 1) ++bits;
      return bits;
    }
  return 0;
}

}  // namespace

// The defaults go in first and the settings are laid over them one by one, so the result is
// complete even when the registry key is missing or holds only some values. Reader and writer must
// get the same material, or files from one will not open in the other.
void CSPGetProtectionMaterial(CSPProtectionMaterial* pMaterial) {
  memcpy(pMaterial->bSBox, g_bStandardSBoxes[0], 64);
  memcpy(pMaterial->bStartVector, kDefaultStartVector, 32);
  memcpy(pMaterial->bKey, kDefaultKey, 32);
  memcpy(pMaterial->bCipherKey, kDefaultCipherKey, 32);
  HKEY hKey = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, CSP_PROTECTION_REG_PATH, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return;
  ReadSetting(hKey, "ProtectionSBox", pMaterial->bSBox, 64);
  ReadSetting(hKey, "ProtectionStartVector", pMaterial->bStartVector, 32);
  ReadSetting(hKey, "ProtectionKey", pMaterial->bKey, 32);
  ReadSetting(hKey, "CipherSBoxKey", pMaterial->bCipherKey, 32);
  RegCloseKey(hKey);
}

// Applies a fast Walsh-Hadamard transform to each nonzero combination b of output bits and takes
// the largest absolute value found. That value measures how closely the S-box follows a linear or
// affine function: a peak of 56 gives 128 - 28 = 100, and a peak of 256, as for the identity
// table, gives 0.
int CSPSBoxNonlinearity(const BYTE* pSBox) {
  int nMax = 0;
  int w[256];
  // Mask 0 must stay out: it selects the constant function, whose peak of 256 would force every
  // result to 0.
  for (int b = 1; b < 256; ++b) {
    for (int x = 0; x < 256; ++x) w[x] = (__builtin_popcount(pSBox[x] & b) & 1) ? -1 : 1;
    // In-place butterflies over spans of 1, 2, 4 and so on to 128. Both inputs are saved first
    // because each output needs both.
    for (int len = 1; len < 256; len <<= 1)
      for (int i = 0; i < 256; i += 2 * len)
        for (int j = i; j < i + len; ++j) {
          int a = w[j], c = w[j + len];
          w[j] = a + c;
          w[j + len] = a - c;
        }
    for (int x = 0; x < 256; ++x) {
      int v = w[x] < 0 ? -w[x] : w[x];
      if (v > nMax) nMax = v;
    }
  }
  return 128 - nMax / 2;
}

// Needs 1024 readable bytes, four tables of 256. It is run both before writing a set and after
// reading one, so the two sides accept the same sets.
bool CSPCheckCipherSBoxSet(const BYTE* pSBoxSet) {
  for (int s = 0; s < 4; ++s) {
    const BYTE* p = pSBoxSet + 256 * s;
    bool bSeen[256] = {};
    for (int i = 0; i < 256; ++i) {
      // 256 entries without a repeat must cover every byte value, so this alone proves a
      // permutation.
      if (bSeen[p[i]]) return false;
      bSeen[p[i]] = true;
    }
    if (CSPSBoxNonlinearity(p) < 100) return false;
  }
  return true;
}

// Asks the owner whether it supports a feature by calling DSTU4145GenerateKeys with zeroed
// parameters, no outputs and the query code in the record's Value field. CSP_OK means yes; no
// owner means no.
bool CSPParameters::OwnerAnswers(DWORD dwCode) {
  if (!m_pOwner) return false;
  DSTU4145Parameters empty = {};
  DSTU4145ParametersRecord record = {};
  record.Value = static_cast<uint32_t>(dwCode);
  return m_pOwner->DSTU4145GenerateKeys(&empty, &record, nullptr, nullptr) == CSP_OK;
}

bool CSPParameters::CanUseProtectedFiles() {
  // This also covers a missing owner, so m_pOwner can be used on the next line. A null or empty
  // password counts as not set.
  if (!OwnerAnswers(kQueryProtectedFiles)) return false;
  LPCSTR pszPassword = m_pOwner->GetParametersPassword();
  return pszPassword && *pszPassword;
}

// Reads n bytes of a binary form: plain, else the password layer (GOST or
// DSTU) while protected files can be used.
bool CSPParameters::ReadLayered(LPCSTR pszPath, BYTE* pData, DWORD dwSize, bool bDSTULayer) {
  std::vector<BYTE> file;
  Wiped wipe{file};
  if (ReadExact(pszPath, file, dwSize)) {
    memcpy(pData, file.data(), dwSize);
    return true;
  }
  if (!m_pOwner || !CanUseProtectedFiles()) return false;
  LPCSTR pszPassword = m_pOwner->GetParametersPassword();
  if (!bDSTULayer) {
    // The GOST layer adds 16 bytes after the data: 8 bytes, then a 4-byte number at offset 8, then
    // 4 bytes at offset 12. WriteLayered uses the same places.
    if (!ReadExact(pszPath, file, dwSize + 16)) return false;
    CSPProtectionMaterial material;
    CSPGetProtectionMaterial(&material);
    BYTE* p = file.data();
    CSPResult r = m_pOwner->UnprotectData(p, dwSize, material.bSBox, material.bStartVector, p + dwSize + 12,
                                          p + dwSize, GetU32(p + dwSize + 8), pszPassword, nullptr);
    CSPWipe(&material, sizeof(material));
    if (r != CSP_OK) return false;
    memcpy(pData, p, dwSize);
    return true;
  }
  // The data length is rounded up to a multiple of 32 and 65 bytes are added: 288 becomes 353, and
  // 1089 becomes 1120 + 65 = 1185.
  DWORD dwLayered = (dwSize + 31) / 32 * 32 + 65;
  if (!ReadExact(pszPath, file, dwLayered)) return false;
  BYTE* pPlain = nullptr;
  DWORD dwPlain = 0;
  // Because of the rounding, several data lengths share one file length, so the recovered length
  // must also match before dwSize bytes are copied.
  if (m_pOwner->DSTU7624UnprotectDataEx(file.data(), dwLayered, &pPlain, &dwPlain, nullptr, pszPassword, nullptr, 32) !=
          CSP_OK ||
      dwPlain != dwSize)
    return false;
  memcpy(pData, pPlain, dwSize);
  return true;
}

bool CSPParameters::WriteLayered(LPCSTR pszPath, const BYTE* pData, DWORD dwSize, bool bDSTULayer) {
  // Without a usable password the form is written as it is and the call still succeeds;
  // ReadLayered accepts that file by its plain length.
  if (!m_pOwner || !CanUseProtectedFiles()) return WriteFileBytes(pszPath, pData, dwSize);
  LPCSTR pszPassword = m_pOwner->GetParametersPassword();
  std::vector<BYTE> file;
  Wiped wipe{file};
  if (!bDSTULayer) {
    file.assign(dwSize + 16, 0);
    memcpy(file.data(), pData, dwSize);
    CSPProtectionMaterial material;
    CSPGetProtectionMaterial(&material);
    BYTE* p = file.data();
    DWORD dwTail = 0;
    // Works in place on the copy in file, so the caller's data stays unchanged. Here the key comes
    // from the password, and the last argument is null; the inner protection does the reverse.
    CSPResult r = m_pOwner->ProtectData(p, dwSize, material.bSBox, material.bStartVector, p + dwSize + 12, p + dwSize,
                                        &dwTail, pszPassword, nullptr);
    CSPWipe(&material, sizeof(material));
    if (r != CSP_OK) return false;
    // dwTail is known only after ProtectData, so it is stored last. ReadLayered has to pass the
    // same number back.
    PutU32(p + dwSize + 8, static_cast<uint32_t>(dwTail));
  } else {
    DWORD dwLayered = (dwSize + 31) / 32 * 32 + 65;
    file.assign(dwLayered, 0);
    if (m_pOwner->DSTU7624ProtectDataEx(pData, dwSize, file.data(), dwLayered, nullptr, pszPassword, nullptr, 32,
                                        nullptr, 32, 32) != CSP_OK)
      return false;
  }
  return WriteFileBytes(pszPath, file.data(), static_cast<DWORD>(file.size()));
}

BOOL CSPParameters::SetOwner(CSP* pOwner) {
  // Only the pointer is kept and the destructor does not delete it, so the owner must outlive its
  // use here.
  m_pOwner = pOwner;
  return TRUE;
}

BOOL CSPParameters::ReadSBoxText(LPCSTR pszPath, BYTE* pSBox) {
  if (!pszPath || !pSBox) return FALSE;
  memset(pSBox, 0, kSBoxSize);
  FILE* f = OpenTextFile(pszPath);
  if (!f) return FALSE;
  bool bOk = ReadTextSBox(f, pSBox);
  fclose(f);
  if (!bOk) memset(pSBox, 0, kSBoxSize);
  return bOk;
}

// Reads values in a fixed order, each after a label token that is skipped and not compared: M, A,
// B, three K values, the cofactor, the base point, N and the S-box. M has one more token before
// its label. Counts are decimal and words hexadecimal, with the lowest word first. On failure all
// three outputs are zero.
bool CSPParameters::ReadParametersText(LPCSTR pszPath, DSTU4145Parameters* pParameters,
                                       DSTU4145ParametersRecord* pRecord, BYTE* pSBox) {
  if (!pszPath || !pParameters || !pRecord || !pSBox) return false;
  memset(pParameters, 0, sizeof(*pParameters));
  memset(pRecord, 0, sizeof(*pRecord));
  memset(pSBox, 0, kSBoxSize);
  FILE* f = OpenTextFile(pszPath);
  if (!f) return false;
  auto readWords = [&](uint32_t* pWords, unsigned nWords) {
    for (unsigned i = 0; i < nWords; ++i) {
      unsigned int u;
      if (fscanf(f, "%x", &u) != 1) return false;
      pWords[i] = u;
    }
    return true;
  };
  unsigned int m = 0, a = 0, k[3] = {}, cofactor = 0;
  // The limit on M must hold before any words are read, because it keeps nWords within
  // DSTU4145_MAX_WORDS. The && chain stops at the first failure, so nothing later is read from a
  // wrong place in the file.
  bool bOk = SkipToken(f) && SkipToken(f) && fscanf(f, "%u", &m) == 1 && m > 0 && m <= 32 * DSTU4145_MAX_WORDS &&
             SkipToken(f) && fscanf(f, "%u", &a) == 1 && SkipToken(f);
  // Words needed for M bits, rounded up: 163 bits take 6 words.
  unsigned nWords = (m + 31) / 32;
  bOk = bOk && readWords(pParameters->B, nWords);
  for (int i = 0; bOk && i < 3; ++i) bOk = SkipToken(f) && fscanf(f, "%u", &k[i]) == 1;
  bOk = bOk && SkipToken(f) && fscanf(f, "%u", &cofactor) == 1;
  bOk = bOk && SkipToken(f) && readWords(pRecord->BasePoint, nWords) && SkipToken(f) && readWords(pRecord->N, nWords);
  bOk = bOk && ReadTextSBox(f, pSBox);
  fclose(f);
  if (!bOk) {
    memset(pParameters, 0, sizeof(*pParameters));
    memset(pRecord, 0, sizeof(*pRecord));
    memset(pSBox, 0, kSBoxSize);
    return false;
  }
  pParameters->A = a;
  pParameters->M = m;
  pParameters->K[0] = k[0];
  pParameters->K[1] = k[1];
  pParameters->K[2] = k[2];
  pParameters->Cofactor = cofactor;
  // Value is the bit length of N. The full width can be scanned because the words above nWords
  // were zeroed at the start.
  pRecord->Value = BitLength(pRecord->N, DSTU4145_MAX_WORDS);
  return true;
}

BOOL CSPParameters::ReadDSTU4145ParametersText(LPCSTR pszPath, DSTU4145Parameters* pParameters,
                                               DSTU4145ParametersRecord* pRecord, BYTE* pSBox) {
  return ReadParametersText(pszPath, pParameters, pRecord, pSBox);
}

BOOL CSPParameters::ReadECDHParametersText(LPCSTR pszPath, DSTU4145Parameters* pParameters,
                                           DSTU4145ParametersRecord* pRecord, BYTE* pSBox) {
  return ReadParametersText(pszPath, pParameters, pRecord, pSBox);
}

BOOL CSPParameters::GetStandardParameters(BOOL bPolynomial, DWORD dwIndex, DSTU4145Parameters* pParameters,
                                          DSTU4145ParametersRecord* pRecord) {
  // The table holds ten polynomial-basis entries at 0 to 9 and five others at 10 to 14, so index 4
  // of the second group is entry 14. The entry is used only after the range check below.
  // FindStandardParametersByOID and the info method rely on the same split.
  DWORD dwEntry = bPolynomial ? dwIndex : 10 + dwIndex;
  if ((bPolynomial && dwIndex > 9) || (!bPolynomial && dwIndex > 4)) return FALSE;
  if (pParameters) *pParameters = g_StandardCurves[dwEntry].Parameters;
  if (pRecord) *pRecord = g_StandardCurves[dwEntry].Record;
  return TRUE;
}

BOOL CSPParameters::GetStandardParametersInfo(BOOL bPolynomial, DWORD dwIndex, DWORD* pdwBits, LPSTR pszName,
                                              LPSTR pszOID) {
  DWORD dwEntry = bPolynomial ? dwIndex : 10 + dwIndex;
  if ((bPolynomial && dwIndex > 9) || (!bPolynomial && dwIndex > 4)) return FALSE;
  const CSPStandardCurve& c = g_StandardCurves[dwEntry];
  if (pdwBits) *pdwBits = c.dwBits;
  // No buffer size is passed, so the caller must provide room for the whole string and its
  // terminator. Each output may be null.
  if (pszName) strcpy(pszName, c.pszName);
  if (pszOID) strcpy(pszOID, c.pszOID);
  return TRUE;
}

// Maps an OID back to the pair the two methods above take: entry 12 gives FALSE and index 2. The
// comparison is exact, and the outputs are left alone when nothing matches.
BOOL CSPParameters::FindStandardParametersByOID(LPCSTR pszOID, BOOL* pbPolynomial, DWORD* pdwIndex) {
  if (!pszOID) return FALSE;
  for (DWORD i = 0; i < 15; ++i) {
    if (strcmp(g_StandardCurves[i].pszOID, pszOID) != 0) continue;
    if (pbPolynomial) *pbPolynomial = i < 10 ? TRUE : FALSE;
    if (pdwIndex) *pdwIndex = i < 10 ? i : i - 10;
    return TRUE;
  }
  return FALSE;
}

BOOL CSPParameters::GetStandardSBox(DWORD dwIndex, BYTE* pSBox) {
  // Ten boxes, 0 to 9. Box 0 is also the default protection S-box and the one
  // ReadDSTU4145Parameters returns for files without their own.
  if (dwIndex > 9 || !pSBox) return FALSE;
  memcpy(pSBox, g_bStandardSBoxes[dwIndex], kSBoxSize);
  return TRUE;
}

BOOL CSPParameters::ReadSBoxFile(LPCSTR pszPath, BYTE* pSBox) {
  if (!pSBox) return FALSE;
  memset(pSBox, 0, kSBoxSize);
  std::vector<BYTE> file;
  if (!ReadExact(pszPath, file, kSBoxSize)) return FALSE;
  BYTE rows[8][16];
  // Unpacking and repacking returns the same bytes, so the file holds the provider's packed form
  // itself: 64 bytes with no hash, of which only the length is checked.
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 8; ++i) {
      rows[r][2 * i] = file[8 * r + i] >> 4;
      rows[r][2 * i + 1] = file[8 * r + i] & 0xF;
    }
  PackRows(rows, pSBox);
  return TRUE;
}

BOOL CSPParameters::WriteSBoxFile(LPCSTR pszPath, const BYTE* pSBox) {
  if (!pSBox) return FALSE;
  BYTE rows[8][16], file[kSBoxSize];
  UnpackRows(pSBox, rows);
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 8; ++i) file[8 * r + i] = static_cast<BYTE>((rows[r][2 * i] << 4) | rows[r][2 * i + 1]);
  return WriteFileBytes(pszPath, file, kSBoxSize);
}

BOOL CSPParameters::ReadProtectedSBox(LPCSTR pszPath, BYTE* pSBox) {
  if (!pSBox) return FALSE;
  memset(pSBox, 0, kSBoxSize);
  if (!m_pOwner) return FALSE;
  // 64 bytes of S-box and a 16-byte trailer: 8 bytes at 64, a 4-byte number at 72 and 4 bytes at
  // 76.
  BYTE bFile[80];
  if (!ReadLayered(pszPath, bFile, sizeof(bFile), false)) return FALSE;
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  // The inner protection uses the key from the material and no password. Any password layer has
  // already been removed by ReadLayered.
  CSPResult r = m_pOwner->UnprotectData(bFile, kSBoxSize, material.bSBox, material.bStartVector, bFile + 76,
                                        bFile + 64, GetU32(bFile + 72), nullptr, material.bKey);
  CSPWipe(&material, sizeof(material));
  // Copied only after the check succeeds, so on failure the caller keeps the zeros set above.
  if (r == CSP_OK) memcpy(pSBox, bFile, kSBoxSize);
  CSPWipe(bFile, sizeof(bFile));
  return r == CSP_OK;
}

BOOL CSPParameters::WriteProtectedSBox(LPCSTR pszPath, const BYTE* pSBox) {
  if (!m_pOwner || !pSBox) return FALSE;
  BYTE bFile[80] = {};
  memcpy(bFile, pSBox, kSBoxSize);
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  DWORD dwTail = 0;
  CSPResult r = m_pOwner->ProtectData(bFile, kSBoxSize, material.bSBox, material.bStartVector, bFile + 76, bFile + 64,
                                      &dwTail, nullptr, material.bKey);
  CSPWipe(&material, sizeof(material));
  PutU32(bFile + 72, static_cast<uint32_t>(dwTail));
  // The inner protection must be finished, trailer included, before the password layer goes over
  // all 80 bytes. ReadProtectedSBox undoes them in the opposite order.
  bool bOk = r == CSP_OK && WriteLayered(pszPath, bFile, sizeof(bFile), false);
  CSPWipe(bFile, sizeof(bFile));
  return bOk;
}

BOOL CSPParameters::ReadHashedSBox(LPCSTR pszPath, BYTE* pSBox) {
  if (!pSBox) return FALSE;
  memset(pSBox, 0, kSBoxSize);
  if (!m_pOwner) return FALSE;
  // The S-box and a 32-byte GOST 34.311 hash, computed with the S-box and start vector of the
  // protection material. A changed setting therefore makes existing files fail the check.
  BYTE bFile[96];
  if (!ReadLayered(pszPath, bFile, sizeof(bFile), false)) return FALSE;
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  CSPResult r = m_pOwner->GOST34311CheckHash(bFile, kSBoxSize, material.bSBox, material.bStartVector, bFile + 64);
  if (r == CSP_OK) memcpy(pSBox, bFile, kSBoxSize);
  return r == CSP_OK;
}

BOOL CSPParameters::WriteHashedSBox(LPCSTR pszPath, const BYTE* pSBox) {
  if (!m_pOwner || !pSBox) return FALSE;
  BYTE bFile[96];
  memcpy(bFile, pSBox, kSBoxSize);
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  if (m_pOwner->GOST34311HashData(bFile, kSBoxSize, material.bSBox, material.bStartVector, bFile + 64) != CSP_OK)
    return FALSE;
  return WriteLayered(pszPath, bFile, sizeof(bFile), false);
}

// Tries the GOST-hashed form first and then the DSTU 7564 one. Their lengths differ, 352 or 368
// bytes against 288 or 353 with the layer, so the first attempt fails on a file of the second kind
// and leaves the buffer untouched. pSBox may be null.
BOOL CSPParameters::ReadDSTU4145Parameters(LPCSTR pszPath, DSTU4145Parameters* pParameters,
                                           DSTU4145ParametersRecord* pRecord, BYTE* pSBox) {
  if (!pParameters || !pRecord) return FALSE;
  memset(pParameters, 0, sizeof(*pParameters));
  memset(pRecord, 0, sizeof(*pRecord));
  if (pSBox) memset(pSBox, 0, kSBoxSize);
  if (!m_pOwner) return FALSE;
  std::vector<BYTE> buffer(kHashedParametersSize);
  Wiped wipe{buffer};
  BYTE* p = buffer.data();
  if (ReadLayered(pszPath, p, kHashedParametersSize, false)) {
    CSPProtectionMaterial material;
    CSPGetProtectionMaterial(&material);
    // A file of the first form with a wrong hash ends the call here; the second form is not tried.
    if (m_pOwner->GOST34311CheckHash(p, kParametersBlock + kSBoxSize, material.bSBox, material.bStartVector,
                                     p + kParametersBlock + kSBoxSize) != CSP_OK)
      return FALSE;
    memcpy(pParameters, p, DSTU4145_PARAMETERS_SIZE);
    memcpy(pRecord, p + DSTU4145_PARAMETERS_SIZE, DSTU4145_RECORD_SIZE);
    if (pSBox) memcpy(pSBox, p + kParametersBlock, kSBoxSize);
    return TRUE;
  }
  if (!OwnerAnswers(kQueryDSTUHash)) return FALSE;
  if (!ReadLayered(pszPath, p, kDSTUHashedParametersSize, true)) return FALSE;
  if (m_pOwner->DSTU7564CheckHash(p, kParametersBlock, nullptr, 32, p + kParametersBlock) != CSP_OK) return FALSE;
  memcpy(pParameters, p, DSTU4145_PARAMETERS_SIZE);
  memcpy(pRecord, p + DSTU4145_PARAMETERS_SIZE, DSTU4145_RECORD_SIZE);
  // This form stores no S-box, so standard box 0 is supplied.
  if (pSBox) memcpy(pSBox, g_bStandardSBoxes[0], kSBoxSize);
  return TRUE;
}

BOOL CSPParameters::WriteDSTU4145Parameters(LPCSTR pszPath, const DSTU4145Parameters* pParameters,
                                            const DSTU4145ParametersRecord* pRecord, const BYTE* pSBox) {
  if (!m_pOwner || !pParameters || !pRecord || !pSBox) return FALSE;
  BYTE bFile[kHashedParametersSize];
  memcpy(bFile, pParameters, DSTU4145_PARAMETERS_SIZE);
  memcpy(bFile + DSTU4145_PARAMETERS_SIZE, pRecord, DSTU4145_RECORD_SIZE);
  memcpy(bFile + kParametersBlock, pSBox, kSBoxSize);
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  if (m_pOwner->GOST34311HashData(bFile, kParametersBlock + kSBoxSize, material.bSBox, material.bStartVector,
                                  bFile + kParametersBlock + kSBoxSize) != CSP_OK)
    return FALSE;
  return WriteLayered(pszPath, bFile, sizeof(bFile), false);
}

// Writes the form without an S-box. A caller with another box than standard box 0 needs
// WriteDSTU4145Parameters, because reading this form back returns box 0.
BOOL CSPParameters::WriteDSTU4145ParametersEx(LPCSTR pszPath, const DSTU4145Parameters* pParameters,
                                              const DSTU4145ParametersRecord* pRecord) {
  if (!m_pOwner || !pParameters || !pRecord || !OwnerAnswers(kQueryDSTUHash)) return FALSE;
  BYTE bFile[kDSTUHashedParametersSize];
  memcpy(bFile, pParameters, DSTU4145_PARAMETERS_SIZE);
  memcpy(bFile + DSTU4145_PARAMETERS_SIZE, pRecord, DSTU4145_RECORD_SIZE);
  if (m_pOwner->DSTU7564HashData(bFile, kParametersBlock, nullptr, 32, bFile + kParametersBlock) != CSP_OK)
    return FALSE;
  return WriteLayered(pszPath, bFile, sizeof(bFile), true);
}

BOOL CSPParameters::ReadProtectedDSTU4145Parameters(LPCSTR pszPath, DSTU4145Parameters* pParameters,
                                                    DSTU4145ParametersRecord* pRecord, BYTE* pSBox) {
  if (!pParameters || !pRecord || !pSBox) return FALSE;
  memset(pParameters, 0, sizeof(*pParameters));
  memset(pRecord, 0, sizeof(*pRecord));
  memset(pSBox, 0, kSBoxSize);
  if (!m_pOwner) return FALSE;
  const DWORD dwBlock = kParametersBlock + kSBoxSize;  // 320
  // 320 bytes of data and the 16-byte trailer make 336. With the password layer that is 352, the
  // same length as the plain hashed form, so length alone does not identify the kind of file.
  BYTE bFile[dwBlock + 16];
  if (!ReadLayered(pszPath, bFile, sizeof(bFile), false)) return FALSE;
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  CSPResult r = m_pOwner->UnprotectData(bFile, dwBlock, material.bSBox, material.bStartVector, bFile + dwBlock + 12,
                                        bFile + dwBlock, GetU32(bFile + dwBlock + 8), nullptr, material.bKey);
  CSPWipe(&material, sizeof(material));
  if (r == CSP_OK) {
    memcpy(pParameters, bFile, DSTU4145_PARAMETERS_SIZE);
    memcpy(pRecord, bFile + DSTU4145_PARAMETERS_SIZE, DSTU4145_RECORD_SIZE);
    memcpy(pSBox, bFile + kParametersBlock, kSBoxSize);
  }
  CSPWipe(bFile, sizeof(bFile));
  return r == CSP_OK;
}

BOOL CSPParameters::WriteProtectedDSTU4145Parameters(LPCSTR pszPath, const DSTU4145Parameters* pParameters,
                                                     const DSTU4145ParametersRecord* pRecord, const BYTE* pSBox) {
  if (!m_pOwner || !pParameters || !pRecord || !pSBox) return FALSE;
  const DWORD dwBlock = kParametersBlock + kSBoxSize;
  BYTE bFile[dwBlock + 16] = {};
  memcpy(bFile, pParameters, DSTU4145_PARAMETERS_SIZE);
  memcpy(bFile + DSTU4145_PARAMETERS_SIZE, pRecord, DSTU4145_RECORD_SIZE);
  memcpy(bFile + kParametersBlock, pSBox, kSBoxSize);
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  DWORD dwTail = 0;
  CSPResult r = m_pOwner->ProtectData(bFile, dwBlock, material.bSBox, material.bStartVector, bFile + dwBlock + 12,
                                      bFile + dwBlock, &dwTail, nullptr, material.bKey);
  CSPWipe(&material, sizeof(material));
  // The number goes 8 bytes into the trailer, where the reader picks it up for UnprotectData.
  PutU32(bFile + dwBlock + 8, static_cast<uint32_t>(dwTail));
  bool bOk = r == CSP_OK && WriteLayered(pszPath, bFile, sizeof(bFile), false);
  CSPWipe(bFile, sizeof(bFile));
  return bOk;
}

BOOL CSPParameters::ReadProtectedCipherSBox(LPCSTR pszPath, BYTE* pSBoxSet) {
  if (!pSBoxSet) return FALSE;
  memset(pSBoxSet, 0, kCipherSetSize);
  if (!m_pOwner || !OwnerAnswers(kQueryCipherSBoxes)) return FALSE;
  std::vector<BYTE> file(kProtectedCipherSetSize);
  Wiped wipe{file};
  // 1089 bytes, or 1185 when the password layer lies over them.
  if (!ReadLayered(pszPath, file.data(), kProtectedCipherSetSize, true)) return FALSE;
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  BYTE* pPlain = nullptr;
  DWORD dwPlain = 0;
  CSPResult r = m_pOwner->DSTU7624UnprotectDataEx(file.data(), kProtectedCipherSetSize, &pPlain, &dwPlain, nullptr,
                                                  nullptr, material.bCipherKey, 32);
  CSPWipe(&material, sizeof(material));
  // The length is tested before the set is checked, since that check reads 1024 bytes from pPlain.
  if (r != CSP_OK || dwPlain != kCipherSetSize || !CSPCheckCipherSBoxSet(pPlain)) return FALSE;
  memcpy(pSBoxSet, pPlain, kCipherSetSize);
  return TRUE;
}

BOOL CSPParameters::WriteProtectedCipherSBox(LPCSTR pszPath, const BYTE* pSBoxSet) {
  // The set must pass the same check that the reader applies, so a weak or repeating table is
  // refused before any file is created.
  if (!m_pOwner || !pSBoxSet || !CSPCheckCipherSBoxSet(pSBoxSet) || !OwnerAnswers(kQueryCipherSBoxes)) return FALSE;
  std::vector<BYTE> file(kProtectedCipherSetSize);
  Wiped wipe{file};
  CSPProtectionMaterial material;
  CSPGetProtectionMaterial(&material);
  CSPResult r = m_pOwner->DSTU7624ProtectDataEx(pSBoxSet, kCipherSetSize, file.data(), kProtectedCipherSetSize,
                                                nullptr, nullptr, material.bCipherKey, 32, nullptr, 32, 32);
  CSPWipe(&material, sizeof(material));
  return r == CSP_OK && WriteLayered(pszPath, file.data(), kProtectedCipherSetSize, true);
}

// Shares one file format and key with the DSTU 8845 method below, so files from either are
// interchangeable.
BOOL CSPParameters::WriteProtectedDSTU7624SBox(LPCSTR pszPath, const BYTE* pSBoxSet) {
  return WriteProtectedCipherSBox(pszPath, pSBoxSet);
}

BOOL CSPParameters::WriteProtectedDSTU8845SBox(LPCSTR pszPath, const BYTE* pSBoxSet) {
  return WriteProtectedCipherSBox(pszPath, pSBoxSet);
}

// Reads the unprotected set with its CRC. The password layer is not tried here, so the file must
// be exactly 2052 bytes.
BOOL CSPParameters::ReadCipherSBoxFile(LPCSTR pszPath, BYTE* pSBoxSet) {
  if (!pSBoxSet) return FALSE;
  memset(pSBoxSet, 0, kCipherSetSize);
  if (!m_pOwner) return FALSE;
  std::vector<BYTE> file;
  Wiped wipe{file};
  if (!ReadExact(pszPath, file, kPlainCipherSetSize)) return FALSE;
  UINT uCRC = 0;
  // CRC32Count is an optional function pointer, so it is tested before the call. The CRC covers
  // all 2048 bytes, although only the first 1024 are checked as S-boxes and returned.
  if (!m_pOwner->m_Functions.CRC32Count || !m_pOwner->m_Functions.CRC32Count(file.data(), 2048, &uCRC) ||
      uCRC != GetU32(file.data() + 2048))
    return FALSE;
  if (!CSPCheckCipherSBoxSet(file.data())) return FALSE;
  memcpy(pSBoxSet, file.data(), kCipherSetSize);
  return TRUE;
}

BOOL CSPParameters::ReadDSTU7624SBoxFile(LPCSTR pszPath, BYTE* pSBoxSet) { return ReadCipherSBoxFile(pszPath, pSBoxSet); }

BOOL CSPParameters::ReadDSTU8845SBoxFile(LPCSTR pszPath, BYTE* pSBoxSet) { return ReadCipherSBoxFile(pszPath, pSBoxSet); }

BOOL CSPParameters::IsStandardDSTU7624SBox(const BYTE* pSBoxSet) {
  return pSBoxSet && memcmp(pSBoxSet, g_bStandardDSTU7624SBox, kCipherSetSize) == 0;
}

// Both ciphers are compared with the same built-in table.
BOOL CSPParameters::IsStandardDSTU8845SBox(const BYTE* pSBoxSet) { return IsStandardDSTU7624SBox(pSBoxSet); }

// Returns a block whose length follows from its own first number. With pContent null only the
// needed size is reported, after the file has passed all checks; a buffer that is too small fails
// and leaves *pdwSize as it was.
BOOL CSPParameters::ReadHashedParametersFile(LPCSTR pszPath, BYTE* pContent, DWORD* pdwSize) {
  if (!m_pOwner || !pdwSize || !OwnerAnswers(kQueryDSTUHash) || !OwnerAnswers(kQueryDenseNumbers)) return FALSE;
  std::vector<BYTE> file;
  Wiped wipe{file};
  if (!ReadFileBytes(pszPath, file, kMaxHashedFile)) return FALSE;
  BYTE* pData = file.data();
  DWORD dwTotal = static_cast<DWORD>(file.size());
  // Unlike ReadLayered, this does not try the plain form first: while a password is usable the
  // file must carry the layer. The length is not known in advance, so dwTotal is replaced by the
  // recovered size.
  if (CanUseProtectedFiles()) {
    BYTE* pPlain = nullptr;
    if (m_pOwner->DSTU7624UnprotectDataEx(file.data(), dwTotal, &pPlain, &dwTotal, nullptr,
                                          m_pOwner->GetParametersPassword(), nullptr, 32) != CSP_OK)
      return FALSE;
    pData = pPlain;
  }
  // Ensures the first number can be read along with a 32-byte hash.
  if (dwTotal < 36) return FALSE;
  DWORD dwM = GetU32(pData);
  // Three fields of M bits rounded up to bytes, plus 32 bytes. For M = 257 that is 3 * 33 + 32 =
  // 131, and with the hash the total must be 163.
  DWORD dwContent = 3 * ((dwM + 7) / 8) + 32;
  if (dwContent + 32 != dwTotal) return FALSE;
  if (m_pOwner->DSTU7564CheckHash(pData, dwContent, nullptr, 32, pData + dwContent) != CSP_OK) return FALSE;
  if (pContent) {
    if (*pdwSize < dwContent) return FALSE;
    memcpy(pContent, pData, dwContent);
  }
  *pdwSize = dwContent;
  return TRUE;
}

BOOL CSPParameters::WriteHashedParametersFile(LPCSTR pszPath, const BYTE* pContent, DWORD dwSize) {
  // At least 4 bytes are needed because the length check below reads the first number from
  // pContent.
  if (!m_pOwner || !pContent || dwSize < 4 || !OwnerAnswers(kQueryDSTUHash)) return FALSE;
  // Only a block that the reader accepts is written.
  if (3 * ((GetU32(pContent) + 7) / 8) + 32 != dwSize || dwSize + 32 > kMaxHashedFile) return FALSE;
  std::vector<BYTE> file(dwSize + 32);
  Wiped wipe{file};
  memcpy(file.data(), pContent, dwSize);
  // The hash goes right after the content, where the reader looks for it, and is in place before
  // WriteLayered covers both.
  if (m_pOwner->DSTU7564HashData(file.data(), dwSize, nullptr, 32, file.data() + dwSize) != CSP_OK) return FALSE;
  return WriteLayered(pszPath, file.data(), dwSize + 32, true);
}
