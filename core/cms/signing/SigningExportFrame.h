#ifndef OVSIGN_CMS_SIGNINGEXPORTFRAME_H
#define OVSIGN_CMS_SIGNINGEXPORTFRAME_H

// The frame every national signing export that signs with the current key
// runs in: the initialised test, the current key and its own certificate,
// the key's usability, the certificate's signing key usage and hash, the
// call of the core, the failure report and the hand-out of the result.

#include <functional>

#include "formats/ISPKIFormats.h"
#include "formats/OperationScope.h"
#include "formats/keys/HeldKey.h"
#include "formats/keys/SigningKeyEnvironment.h"
#include "winport.h"

// What is signed: the operation names the texts of the reports.
enum class SigningOperation { Data, File, Hash };

struct SigningTexts {
  // The key is not usable (step 3).
  const char* pszNoValidKey;
  // The own certificate cannot sign or names no usable hash (steps 4, 5).
  const char* pszKeyUsage;
  // The core, the input or the output failed.
  const char* pszFailure;
};

// SigningTextsOf: the operation's texts (Windows-1251).
const SigningTexts& SigningTextsOf(SigningOperation operation);

// RefuseInternationalKey: 0 unless the own certificate holds an RSA or
// ECDSA key, which the national roads do not sign with: then 65534,
// reported with a text that names the exports taking that key.
DWORD RefuseInternationalKey(SigningOperation operation, IPKICertificate* pCertificate);

// DefaultOperationScope: the scope of a global export, from the library's
// current state: ready when the library is initialised, and then the
// current key and its certificate held for the operation, the settings, the
// providers, the formats object and the operator reports.
OperationScope DefaultOperationScope();

// The key, certificate and hash the frame hands its core (the frame holds
// the key and certificate until the core returns).
struct SigningKey {
  IPKIPrivateKey* pKey;
  IPKICertificate* pCertificate;
  ULONGLONG qwHashKind;
  DWORD dwHashSize;
  // The scope the frame runs in (what the core reads besides the key).
  const OperationScope* pScope;
};

// The frame's key steps, for exports that run them apart from a core (a
// stream checks the key at every call and its signer's at the start).
// HoldScopeKey: the readiness test (1) and the scope's key and certificate
// (50, reported, without both); fills `key` from the scope.
DWORD HoldScopeKey(const OperationScope& scope, SigningKey& key);
// TakeScopeKey: HoldScopeKey, then on a national road the refusal of an RSA
// or ECDSA key (RefuseInternationalKey), then the key's usability (50,
// reported; skipped in online-OCSP-first mode when asked).
DWORD TakeScopeKey(const OperationScope& scope, SigningOperation operation, bool bNationalRoad,
                   BOOL bSkipUsableInOCSPFirstMode, SigningKey& key);
// TakeNationalKey: TakeScopeKey on the national road, then the certificate's
// signing usage and its hash into the key (50, reported).
DWORD TakeNationalKey(const OperationScope& scope, SigningOperation operation, BOOL bSkipUsableInOCSPFirstMode,
                      BOOL bForceGOST34311, SigningKey& key);

// The core of one export: signs with the frame's key into `pOut` (a blob of
// the formats adapter) and returns a code.
using SigningCore = std::function<DWORD(const SigningKey& key, Blob* pOut)>;

// RunSigningExport runs the frame around `core`: 1 not initialised; 65534
// for an RSA or ECDSA own certificate (RefuseInternationalKey); 50 no
// key, key not usable (skipped in online-OCSP-first mode when
// bSkipUsableInOCSPFirstMode) or a certificate that cannot sign; the core's
// code; 6 when the result cannot be handed out. Every failure is reported
// with the operation's text. The result goes out as a Base64 text when
// ppszOut is given, else as bytes and length (freed with OVFreeMemory).
DWORD RunSigningExport(const OperationScope& scope, SigningOperation operation, BOOL bSkipUsableInOCSPFirstMode,
                       BOOL bForceGOST34311, const SigningCore& core, char** ppszOut, BYTE** ppOut,
                       DWORD* pdwOutLength);
// The global exports' form: in the default scope.
DWORD RunSigningExport(SigningOperation operation, BOOL bSkipUsableInOCSPFirstMode, BOOL bForceGOST34311,
                       const SigningCore& core, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength);

// RunInternationalSigningExport is the frame of the RSA and ECDSA roads
// (dwKeyKind PKI_KEY_RSA or PKI_KEY_ECDSA): as RunSigningExport, without the
// national hash choice and with the signing key usage asked of the
// certificate of the road's kind (the own one or the one it links to; the
// core answers for a missing one). The key's hash fields are 0.
DWORD RunInternationalSigningExport(const OperationScope& scope, SigningOperation operation, DWORD dwKeyKind,
                                    BOOL bSkipUsableInOCSPFirstMode, const SigningCore& core, char** ppszOut,
                                    BYTE** ppOut, DWORD* pdwOutLength);
DWORD RunInternationalSigningExport(SigningOperation operation, DWORD dwKeyKind, BOOL bSkipUsableInOCSPFirstMode,
                                    const SigningCore& core, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength);

// RunSigningFileExport: the key steps of the national road (dwKeyKind 0)
// or of an RSA or ECDSA road, then a core that writes its own output and
// reports its own failure.
using SigningFileCore = std::function<DWORD(const SigningKey& key)>;
DWORD RunSigningFileExport(const OperationScope& scope, SigningOperation operation, DWORD dwKeyKind,
                           const SigningFileCore& core);
DWORD RunSigningFileExport(SigningOperation operation, DWORD dwKeyKind, const SigningFileCore& core);

// SignIntoFile runs a frame that hands its result out as bytes (`run`) and
// writes them to the signature file; a file that cannot be written is 2,
// reported without a code.
using SigningRun = std::function<DWORD(BYTE** ppOut, DWORD* pdwOutLength)>;
DWORD SignIntoFile(const SigningRun& run, const char* pszSignFile);

// SigningInput: an export's input given as Base64 text or as bytes; a
// decoded text is owned here and wiped and freed at scope end.
class SigningInput {
 public:
  SigningInput() = default;
  SigningInput(const SigningInput&) = delete;
  SigningInput& operator=(const SigningInput&) = delete;
  ~SigningInput();
  // Read: the text when given, else the bytes. 0, or 33 (reported with the
  // operation's failure text) when the text does not decode.
  DWORD Read(SigningOperation operation, const char* pszText, const BYTE* pBytes, DWORD dwLength);
  const Blob* Get() const { return &m_view; }

 private:
  Blob m_view = {0, nullptr};
  Blob m_decoded = {0, nullptr};
};

#endif
