// The key pairs of a new private key and their self-signed requests.

#include "keys/KeyGeneration.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "SecureBuffer.h"
#include "SecureWipe.h"
#include "algointl/IntlRecords.h"
#include "facades/KeyDeviceI.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/keys/PrivateKeys.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaStartup.h"
#include "keys/KeyProgress.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"
#include "providers/ProviderStartup.h"
#include "settings/SettingsStartup.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

const DWORD kParameterProgress = 10;
const UINT kYesNo = 0x34;  // yes/no with a warning icon
const int kYes = 6;

// The library's built-in 571-bit key-agreement set: the binary curve B-571
// in polynomial basis with its base point in compressed form.
const char kB571B[] =
    "02F40E7E2221F295DE297117B7F3D62F5C6A97FFCB8CEFF1CD6BA8CE4A9A18AD84FFABBD8EFA59332BE7AD6756A66E294AFD185A78FF12"
    "AA520E4DE739BACA0C7FFEFF7F2955727A";
const char kB571N[] =
    "03FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE661CE18FF55987308059B186823851EC7DD9C"
    "A1161DE93D5174D66E8382E9BB2FE84E47";
const char kB571Point[] =
    "770B787FEDE809A9914D17857BF7CA0EBD826FC1F5E2901DCD8541002C83605D45DECD24538E5F8C668AD07E7A9824C8087339CA8B66B5"
    "DA9E12E028AFC5765BC9CDEFF87E";

// A big-endian hex number into the records' word form (least significant
// word first).
void WordsFromHex(const char* pszHex, uint32_t* pWords) {
  memset(pWords, 0, DSTU4145_MAX_WORDS * sizeof(uint32_t));
  const size_t n = strlen(pszHex);
  for (size_t i = 0; i < n; ++i) {
    // Walks the text from its last digit, so digit i lands in word i / 8 at bit 4 * (i % 8). For
    // "1A2" the 2 goes to bit 0, the A to bit 4 and the 1 to bit 8, which gives 0x1A2 in word 0.
    // Letters have to be upper case.
    const char c = pszHex[n - 1 - i];
    const uint32_t v = c <= '9' ? (uint32_t)(c - '0') : (uint32_t)(c - 'A' + 10);
    pWords[i / 8] |= v << (4 * (i % 8));
  }
}

void B571(DSTU4145Parameters* p, DSTU4145ParametersRecord* r) {
  memset(p, 0, sizeof *p);
  memset(r, 0, sizeof *r);
  p->A = 1;
  WordsFromHex(kB571B, p->B);
  p->M = 571;
  // The middle exponents of the field polynomial x^571 + x^10 + x^5 + x^2 + 1.
  p->K[0] = 10;
  p->K[1] = 5;
  p->K[2] = 2;
  p->Cofactor = 2;
  WordsFromHex(kB571Point, r->BasePoint);
  WordsFromHex(kB571N, r->N);
  // The bit length of the order in N. NationalKeyLength works out the private key's size from it,
  // so it has to go with N.
  r->Value = 570;
}

// Looks in the provider's table for the basis flag TRUE, the one FindStandardDSTU4145Parameters
// reports as 1. Gives false when there is no national provider or the index is not in the table.
bool StandardCurve(DWORD dwIndex, DSTU4145Parameters* p, DSTU4145ParametersRecord* r) {
  CSP* pCSP = ProviderFacades::National();
  return pCSP != nullptr && pCSP->Parameters()->GetStandardParameters(TRUE, dwIndex, p, r);
}

// A leading slash of either kind counts; a path that starts with a drive letter does not.
bool IsAbsolute(const char* pszPath) { return pszPath != nullptr && (pszPath[0] == '/' || pszPath[0] == '\\'); }

std::string ParameterFile(const char* pszDirectory, const char* pszName) {
  return std::string(pszDirectory) + "\\" + pszName;
}

// Reports a failure unless silent and hands the code back.
DWORD Fail(const KeyPairGeneration& g, DWORD dwCode, const char* pszText) {
  ReportErrorEx(dwCode, nullptr, pszText, nullptr, g.bSilent ? FALSE : TRUE, g.hParent, 0);
  return dwCode;
}

// The generation steps show the parameters' progress kind.
struct Progress : KeyProgress {
  Progress(const KeyPairGeneration& g, const char* pszText)
      : KeyProgress(kParameterProgress, g.bSilent, pszText, g.hParent) {}
};

// A medium whose key device works the algorithms gets software keys only
// when the operator agrees; unattended calls never get them.
DWORD SoftwareInsteadOfDevice(const KeyPairGeneration& g, bool bDeviceMedium, const char* pszQuestion) {
  if (!bDeviceMedium) return 0;
  if (g.bSilent)
    return Fail(g, 65534, OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують генерацію вказаних ключів"));
  return AskOperator(pszQuestion, kYesNo, 0, FALSE) == kYes ? 0 : 12;
}

// The national private key's length for a curve: the provider's L.
DWORD NationalKeyLength(const DSTU4145ParametersRecord& r) { return 2 * ((r.Value + 15) / 16); }

// A degree of 0 means the parameters were not filled in; the result is then false and the caller's
// limit test does not apply.
bool FieldDegreeOf(const DSTU4145Parameters& p, DWORD* pdwDegree) {
  *pdwDegree = p.M;
  return p.M != 0;
}

// The curve and S-box of a certificate's national key with the key usage
// (its own, or with bLinked that of the certificate it links to).
bool CertificateCurve(IPKICertificate* pCertificate, ULONGLONG qwUsage, bool bLinked, DSTU4145Parameters* p,
                      DSTU4145ParametersRecord* r, BYTE* pSBox) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pCertificate == nullptr) return false;
  // The certificate itself is tried first and the linked one second. A candidate that is missing,
  // has another kind of key or lacks the usage is passed over, and so is one whose curve cannot be
  // read.
  for (IPKICertificate* pCandidate : {pCertificate, bLinked ? pFormats->GetLinkedCertificate(pCertificate) : nullptr}) {
    uint32_t kind = 0;
    if (pCandidate == nullptr || !pFormats->GetCertificateKeyKind(pCandidate, &kind) || kind != PKI_KEY_NATIONAL ||
        !pFormats->CertificateHasKeyUsage(qwUsage, pCandidate))
      continue;
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    PKIDSTU4145Curve curve;
    if (pCandidate->GetNationalPublicKey(key, &length, parameters.out()) == 0 && parameters &&
        parameters->GetParameters(&curve, nullptr, pSBox) == 0 && spkicms::RecordsOfCurve(curve, *p, *r) != 0)
      return true;
  }
  return false;
}

// The signature key's parameters and S-box by kind.
DWORD SignatureParameters(const KeyPairGeneration& g, DWORD dwKind, const char* pszDirectory,
                          DSTU4145Parameters* p, DSTU4145ParametersRecord* r, BYTE* pSBox, bool* pbFromFile) {
  *pbFromFile = false;
  // Built-in kinds return here without touching pSBox, so the standard S-box the caller put there
  // stays in use. The certificate and file kinds below replace it.
  if (GetSignatureCurve(dwKind, p, r)) return 0;
  if (dwKind == OV_KIND_CERTIFICATE_SIGNATURE) {
    if (g.pCertificate == nullptr)
      return Fail(g, 2, OV_TEXT("Виникла помилка при встановленні параметрів алгоритму ЕЦП"));
    // The key of the digital-signature usage.
    return CertificateCurve(g.pCertificate, 1, false, p, r, pSBox)
               ? 0
               : Fail(g, 33, OV_TEXT("Виникла помилка при встановленні параметрів алгоритму ЕЦП"));
  }
  if (dwKind != OV_KIND_FILE_SIGNATURE)
    return Fail(g, 2, OV_TEXT("Виникла помилка при встановленні параметрів алгоритму ЕЦП"));
  CSP* pCSP = ProviderFacades::National();
  // The directory may be null, because a failed directory lookup does not stop the built-in and
  // certificate kinds. The file kind is the one that needs it.
  if (pszDirectory == nullptr || pCSP == nullptr ||
      !pCSP->Parameters()->ReadDSTU4145Parameters(ParameterFile(pszDirectory, "DSTU4145Parameters.cap").c_str(), p, r,
                                                  pSBox))
    return Fail(g, 2, OV_TEXT("Виникла помилка при зчитуванні параметрів алгоритму ЕЦП"));
  *pbFromFile = true;
  return 0;
}

// Carries the three S-boxes of a key-agreement key from the parameter reading to the key object.
// The two flags say whether a cipher S-box was read and differs from the built-in one; with a flag
// unset the matching array must not be used. The GOST S-box has no flag, so the caller fills in
// the standard one beforehand.
struct AgreementSBoxes {
  BYTE gost[64];
  BYTE dstu7624[1024];
  BYTE dstu8845[1024];
  bool b7624 = false;
  bool b8845 = false;
  ~AgreementSBoxes() {
    ov::SecureWipe(gost, sizeof gost);
    ov::SecureWipe(dstu7624, sizeof dstu7624);
    ov::SecureWipe(dstu8845, sizeof dstu8845);
  }
};

// Zeroed bytes, or false when they cannot be had.
bool Allocate(ov::SecureBytes& b, size_t n) {
  // Turns an allocation failure into a result, so that the callers can answer with code 6 instead
  // of letting the exception through.
  try {
    b.Reset(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The compact (hashed-file) form of a key-agreement parameter file; 6 when
// its buffer cannot be had, 2 when the file is no such form.
DWORD ReadCompactParameters(CSPParameters* pStore, const std::string& path, ov::SecureBytes* pCompact) {
  DWORD size = 0;
  // The first call passes no buffer and just learns the size. The second must report the same
  // size; when the file changed in between, the buffer is cleared and the call gives 2.
  if (!pStore->ReadHashedParametersFile(path.c_str(), nullptr, &size) || size == 0) return 2;
  if (!Allocate(*pCompact, size)) return 6;
  if (!pStore->ReadHashedParametersFile(path.c_str(), pCompact->data(), &size) || size != pCompact->size()) {
    pCompact->Clear();
    return 2;
  }
  return 0;
}

DWORD KeyAgreementParameters(const KeyPairGeneration& g, DWORD dwKind, DWORD dwKeyType, const char* pszDirectory,
                             DSTU4145Parameters* p, DSTU4145ParametersRecord* r, AgreementSBoxes* s,
                             ov::SecureBytes* pCompact, bool* pbFromFile) {
  *pbFromFile = false;
  // As with signature keys, a built-in kind leaves here with the S-boxes as the caller set them,
  // and both cipher flags stay false.
  if (GetKeyAgreementCurve(dwKind, p, r)) return 0;
  if (dwKind == OV_KIND_CERTIFICATE_AGREEMENT) {
    if (g.pCertificate == nullptr)
      return Fail(g, 2, OV_TEXT("Виникла помилка при встановленні параметрів протоколу розподілу ключів"));
    // The key of the key-agreement usage, here or in the linked certificate.
    return CertificateCurve(g.pCertificate, 16, true, p, r, s->gost)
               ? 0
               : Fail(g, 33, OV_TEXT("Виникла помилка при встановленні параметрів протоколу розподілу ключів"));
  }
  if (dwKind != OV_KIND_FILE_AGREEMENT)
    return Fail(g, 2, OV_TEXT("Виникла помилка при встановленні параметрів протоколу розподілу ключів"));
  CSP* pCSP = ProviderFacades::National();
  if (pszDirectory == nullptr || pCSP == nullptr)
    return Fail(g, 2, OV_TEXT("Виникла помилка при зчитуванні параметрів протоколу розподілу ключів"));
  CSPParameters* pStore = pCSP->Parameters();
  // Takes the S-box that comes with the curve file. It is not used, as the key-agreement S-box is
  // read from a file of its own further down.
  BYTE unused[64];
  const std::string path = ParameterFile(pszDirectory, "ECDHParameters.cap");
  // The full form is tried first. When a compact key falls back to the other form, the curve goes
  // to pCompact and p and r must not be relied on; the caller tells the two cases apart by the
  // size of pCompact.
  if (!pStore->ReadDSTU4145Parameters(path.c_str(), p, r, unused)) {
    // Only the compact key type takes the file's compact form.
    const DWORD rc = dwKeyType == OV_DSTU_KEY_COMPACT ? ReadCompactParameters(pStore, path, pCompact) : 2;
    if (rc != 0) return Fail(g, rc, OV_TEXT("Виникла помилка при зчитуванні параметрів протоколу розподілу ключів"));
  }
  // A cipher S-box equal to the built-in one counts as absent.
  s->b7624 = pStore->ReadProtectedCipherSBox(ParameterFile(pszDirectory, "DSTU7624SBox.cap").c_str(), s->dstu7624) &&
             !pStore->IsStandardDSTU7624SBox(s->dstu7624);
  s->b8845 = pStore->ReadProtectedCipherSBox(ParameterFile(pszDirectory, "DSTU8845SBox.cap").c_str(), s->dstu8845) &&
             !pStore->IsStandardDSTU8845SBox(s->dstu8845);
  // In restricted mode both cipher S-boxes have to be present and differ from the built-in ones. A
  // missing file and a file with the standard S-box are refused alike, since both leave the flag
  // false.
  if (IsRestrictedKeyMode() && !s->b7624)
    return Fail(g, 2, OV_TEXT("Параметри алгоритму шифрування ДСТУ 7624:2014 за замовчанням не можуть бути використані"));
  if (IsRestrictedKeyMode() && !s->b8845)
    return Fail(g, 2, OV_TEXT("Параметри алгоритму шифрування ДСТУ 8845:2019 за замовчанням не можуть бути використані"));
  // Required for the usual key type alone; a compact key goes on when this file cannot be read.
  if (!pStore->ReadProtectedSBox(ParameterFile(pszDirectory, "GOST28147SBox.cap").c_str(), s->gost) &&
      dwKeyType == OV_DSTU_KEY_USUAL)
    return Fail(g, 2, OV_TEXT("Виникла помилка при зчитуванні параметрів алгоритму шифрування"));
  *pbFromFile = true;
  return 0;
}

// One national pair made by the provider: d (L bytes) and the public key.
struct NationalPair {
  ov::SecureBytes d{512};
  BYTE pub[512] = {};
  DWORD dwPrivate = 0;
  DWORD dwPublic = 0;
};

DWORD MakeNationalPair(AlgorithmParametersBinding& binding, DSTU4145Parameters* p, DSTU4145ParametersRecord* r,
                       bool bAgreement, NationalPair* pPair) {
  // The lengths are worked out after the generation because the provider writes its value into the
  // record, and the private length is taken from that value.
  const CSPResult rc = bAgreement ? binding.GenerateKeyAgreementKeys(p, r, pPair->d.data(), pPair->pub)
                                  : binding.GenerateKeys(p, r, pPair->d.data(), pPair->pub);
  pPair->dwPrivate = NationalKeyLength(*r);
  // One bit per field element coefficient, rounded up to bytes: a degree of 257 gives 33 and one
  // of 431 gives 54.
  pPair->dwPublic = (p->M + 7) / 8;
  return rc;
}

bool NationalRequest(SPKIFormats* pFormats, const NationalPair& pair, IPKIKeyParameters* pParameters, Blob* pOut) {
  return pFormats->MakeCertificateRequestDefault(pair.d.data(), pair.dwPrivate, pair.pub, pair.dwPublic, pParameters,
                                                 nullptr, pOut) != FALSE;
}

// A little-endian word of a compact parameter blob: the field degree at 0,
// the order's bit length (written by the provider's check) at 24.
DWORD CompactWord(const ov::SecureBytes& compact, size_t at) {
  // A blob too short for the word reads as 0. Both users refuse that: MakeCompactPair gives 34,
  // and the restricted-mode test finds it below 571.
  return compact.size() < at + 4 ? 0 : intl::ReadU32(compact.data() + at);
}

// A pair made on compact parameters: the value and the public key.
struct CompactPair {
  ov::SecureBytes value;
  std::vector<BYTE> pub;
  Blob Value() { return {(DWORD)value.size(), value.data()}; }
  Blob Public() { return {(DWORD)pub.size(), pub.data()}; }
  static Blob Record(ov::SecureBytes& compact) { return {(DWORD)compact.size(), compact.data()}; }
};

// The pair's buffers take their sizes from the checked blob: the value
// from the order, the public key from the field degree. 6 when they cannot
// be had, 34 when the provider fails.
DWORD MakeCompactPair(AlgorithmParametersBinding& binding, ov::SecureBytes& compact, CompactPair* pPair) {
  // The order's length at offset 24 is filled in by the provider's check of the compact
  // parameters, so that check has to come first. With 570 and 571 in the two places the value
  // takes 2 * (585 / 16) = 72 bytes and the public key 578 / 8 = 72.
  const DWORD bits = CompactWord(compact, 24), degree = CompactWord(compact, 0);
  if (bits == 0 || degree == 0) return 34;
  try {
    pPair->pub.assign((degree + 7) / 8, 0);
  } catch (const std::bad_alloc&) {
    return 6;
  }
  if (!Allocate(pPair->value, 2 * ((bits + 15) / 16))) return 6;
  return binding.GenerateDenseKeys(compact.data(), (DWORD)compact.size(), pPair->value.data(),
                                   (DWORD)pPair->value.size(), pPair->pub.data(),
                                   (DWORD)pPair->pub.size()) == CSP_OK
             ? 0
             : 34;
}

// The PRNG keys of a new national key: 8 and 32 random bytes with the S-box.
bool StorePRNGKeys(SPKIFormats* pFormats, AlgorithmParametersBinding& binding, IPKIPrivateKey* pKey,
                   const BYTE* pSBox, bool* pbDrawFailed) {
  ULONGLONG seed = 0;
  BYTE material[32];
  *pbDrawFailed = binding.GenerateRandom(reinterpret_cast<BYTE*>(&seed), sizeof seed) != CSP_OK ||
                  binding.GenerateRandom(material, sizeof material) != CSP_OK;
  // Runs only when both random draws succeeded. pbDrawFailed tells a failed draw from a failed key
  // object, and the caller chooses its message by it.
  const bool ok = !*pbDrawFailed && pFormats->CreateKeyParametersObject(pKey, pSBox, &seed, material) != FALSE;
  // The local copies are wiped whether or not the key object took them.
  ov::SecureWipe(&seed, sizeof seed);
  ov::SecureWipe(material, sizeof material);
  return ok;
}

// Lets the generation keep the PRNG keys a key object already has instead of storing new ones over
// them.
bool HasPRNGKeys(IPKIPrivateKey* pKey) {
  PKIRef<IPKIGeneratorSeed> seed;
  return pKey->GetGeneratorSeed(seed.out()) == 0 && seed;
}

// The PRNG S-box of international keys from a file.
bool InternationalPRNGSBox(const char* pszDirectory, BYTE* pSBox) {
  CSPI* pCSPI = ProviderFacades::International();
  return pCSPI != nullptr &&
         pCSPI->Parameters()->ReadProtectedSBox(ParameterFile(pszDirectory, "PRNGParameters.cap").c_str(), pSBox);
}

// The PRNG S-box a caller's PRNG source names; its seeds are wiped unused.
bool PRNGSBoxOfSource(IPKIGeneratorSeed* pSource, BYTE* pSBox) {
  BYTE sbox[64], material[32];
  ULONGLONG seed = 0;
  // Reads into a local buffer first, so a source that fails leaves the caller's S-box as it was.
  const bool ok = pSource->GetValues(sbox, &seed, material) == 0;
  if (ok) memcpy(pSBox, sbox, sizeof sbox);
  ov::SecureWipe(sbox, sizeof sbox);
  ov::SecureWipe(material, sizeof material);
  ov::SecureWipe(&seed, sizeof seed);
  return ok;
}

// A generator made for an international key's own set lives in the binding
// alone: it goes with the generation.
struct GenerationPRNG {
  AlgorithmParametersBinding& binding;
  ~GenerationPRNG() { binding.FreePRNG(); }
};

DWORD ParameterDirectoryFor(const KeyPairGeneration& g, char* pszDirectory) {
  return GetParameterDirectory(g.pszDirectory, pszDirectory);
}

// The parameter file of an international kind (read by `read` from the
// folder) and the PRNG S-box file beside it.
template <typename Read>
DWORD ReadInternationalFile(const KeyPairGeneration& g, const char* pszFailure, Read read, BYTE* pPRNGSBox) {
  char szDirectory[OV_PARAMETER_DIRECTORY_SIZE];
  // A missing folder and an unreadable parameter file give the same message, the caller's. The
  // PRNG S-box has a message of its own, and it is looked for only after the parameters were read.
  if (ParameterDirectoryFor(g, szDirectory) != 0 || !read(szDirectory)) return Fail(g, 2, pszFailure);
  if (InternationalPRNGSBox(szDirectory, pPRNGSBox)) return 0;
  return Fail(g, 2, OV_TEXT("Виникла помилка при зчитуванні параметрів ГПВЧ"));
}

// The PRNG S-box of an international key (the default one, the file's, or
// with the certificate kind the caller's source's) and the generator of its
// binding.
class InternationalPRNG {
 public:
  InternationalPRNG() {
    // Starts with the standard S-box of the national provider. Without that provider the array
    // stays zero until a file or a source fills it.
    if (CSP* pCSP = ProviderFacades::National()) pCSP->Parameters()->GetStandardSBox(0, m_sbox);
  }
  ~InternationalPRNG() { ov::SecureWipe(m_sbox, sizeof m_sbox); }
  BYTE* SBox() { return m_sbox; }
  // The caller's source for the certificate kind: 33 when it fails.
  DWORD TakeSource(const KeyPairGeneration& g, DWORD dwKind) {
    // For another kind, or with no source given, the S-box chosen so far stays and the result is
    // 0. The order in the condition matters: the source is read only after the first two tests.
    if (dwKind != OV_KIND_CERTIFICATE_INTERNATIONAL || g.pPRNGSource == nullptr ||
        PRNGSBoxOfSource(g.pPRNGSource, m_sbox))
      return 0;
    return Fail(g, 33, OV_TEXT("Виникла помилка при встановленні параметрів ГПВЧ"));
  }

 private:
  BYTE m_sbox[64] = {};
};

// The key object as the providers' bindings see it.
IPKIParameterObject* BindingObject(IPKIPrivateKey* pKey) { return reinterpret_cast<IPKIParameterObject*>(pKey); }

// A capability question to the key device of the key's binding: the code
// goes in the record of empty parameters, on the signature or the
// key-agreement route.
bool AskDevice(AlgorithmParametersBinding& binding, bool bKeyAgreementRoute, DWORD dwCode) {
  DSTU4145Parameters empty = {};
  DSTU4145ParametersRecord record = {};
  record.Value = dwCode;
  return (bKeyAgreementRoute ? binding.GenerateKeyAgreementKeys(&empty, &record, nullptr, nullptr)
                             : binding.GenerateKeys(&empty, &record, nullptr, nullptr)) == CSP_OK;
}

// Whether the device makes keys on the parameters, asked without outputs
// (on copies: the provider writes its value into the record).
bool DeviceTakes(AlgorithmParametersBinding& binding, bool bKeyAgreement, const DSTU4145Parameters* pParameters,
                 const DSTU4145ParametersRecord* pRecord) {
  DSTU4145Parameters p = *pParameters;
  DSTU4145ParametersRecord r = *pRecord;
  return (bKeyAgreement ? binding.GenerateKeyAgreementKeys(&p, &r, nullptr, nullptr)
                        : binding.GenerateKeys(&p, &r, nullptr, nullptr)) == CSP_OK;
}

// Asked on the key-agreement route: whether the device agrees keys at all, before the parameters
// themselves are tried.
const DWORD kQueryKeyAgreement = 5;
const char* const kAgreementSoftwareQuestion =
    OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують вказані параметри ключів протоколу розподілу "
            "ключів або взагалі не підтримують протокол розподілу.\nВиконати програмну генерацію ключів протоколу "
            "розподілу?");
// Asked on the signature route: whether a signature key of the device may also agree keys.
const DWORD kQuerySignatureKeyAgrees = 6;

// The operator's consent to software keys after the device said no: 0 and
// device-can 0 on yes, 12 otherwise; unattended, device-can 0 and 0 (the
// caller decides).
DWORD SoftwareConsent(BOOL bSilent, const char* pszQuestion, uint32_t* pdwDeviceCan) {
  *pdwDeviceCan = 0;
  if (bSilent) return 0;
  return AskOperator(pszQuestion, kYesNo, 0, FALSE) == kYes ? 0 : 12;
}

// A self-signed request of a key its device holds, signed there. The
// device signs with the key it takes for the curve: a request it signed with
// another key is no proof of this one, and is refused.
bool DeviceSignedRequest(SPKIFormats* pFormats, CSP* pCSP, AlgorithmParametersBinding& binding, const BYTE* pPublicKey,
                         DWORD dwPublicLength, IPKIKeyParameters* pParameters, Blob* pOut) {
  PKIRef<IPKICertificateRequest> request;
  PKIRef<IPKICertificateRequest2> builder;
  // Each step needs the one before it: the skeleton gives the request, the request its builder,
  // the builder is signed through the key's binding, and then the signature is verified against
  // the public key in the request. The first step that fails ends the chain.
  if (!pFormats->BuildKeyRequestSkeleton(pPublicKey, dwPublicLength, pParameters, PKI_KEY_NATIONAL, nullptr,
                                         request.out()) ||
      !request || request->QueryInterface(PKI_IID_CERTIFICATE_REQUEST_BUILDER, builder.outVoid()) != 0 || !builder ||
      !spkicms::SignRequestThroughBinding(pFormats, pCSP, builder.get(), pParameters, &binding) ||
      !pFormats->VerifyCertificateRequestSignature(request.get()))
    return false;
  // Encoding comes last, so a request that failed its verification leaves no output behind.
  return builder->Encode(pOut) == 0;
}

}  // namespace

// Tries the parameters on the device without outputs and, for a signature key that is to agree
// keys too, asks for that ability as well. A refusal at either point goes to SoftwareConsent. In
// an unattended call that gives 0 with the device flag 0, so a caller has to look at the flag and
// not just at the code.
DWORD CheckDeviceSignatureKeyParameters(IPKIPrivateKey* pKey, const DSTU4145Parameters* pParameters,
                                        const DSTU4145ParametersRecord* pRecord, BOOL bDoublesAsKeyAgreement,
                                        uint32_t* pdwDeviceCan, BOOL bSilent, HWND hParent) {
  uint32_t unused = 0;
  // Points a missing output at a local variable, so the code below can write without testing it
  // again.
  if (pdwDeviceCan == nullptr) pdwDeviceCan = &unused;
  *pdwDeviceCan = 0;
  CSP* pCSP = ProviderFacades::National();
  if (!KeyMediaStarted() || pCSP == nullptr || pParameters == nullptr || pRecord == nullptr) {
    ReportErrorEx(1, nullptr, OV_TEXT("Виникла помилка при перевірці параметрів ключів ЕЦП"), nullptr,
                  bSilent ? FALSE : TRUE, hParent, 0);
    return 1;
  }
  AlgorithmParametersBinding binding;
  // Bound to the key object, so that the questions go to the device of this key.
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, BindingObject(pKey), 1, 0);
  if (!DeviceTakes(binding, false, pParameters, pRecord))
    return SoftwareConsent(bSilent,
                           OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують вказані параметри ключів "
                                   "ЕЦП.\nВиконати програмну генерацію ключів ЕЦП?"),
                           pdwDeviceCan);
  if (bDoublesAsKeyAgreement && !AskDevice(binding, false, kQuerySignatureKeyAgrees))
    return SoftwareConsent(bSilent,
                           OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують використання ключів ЕЦП "
                                   "в якості ключів протоколу розподілу ключів.\nВиконати програмну генерацію ключів "
                                   "ЕЦП?"),
                           pdwDeviceCan);
  *pdwDeviceCan = 1;
  return 0;
}

DWORD CheckDeviceKeyAgreementParameters(IPKIPrivateKey* pKey, const DSTU4145Parameters* pParameters,
                                        const DSTU4145ParametersRecord* pRecord, uint32_t* pdwDeviceCan,
                                        BOOL bSilent, HWND hParent) {
  uint32_t unused = 0;
  if (pdwDeviceCan == nullptr) pdwDeviceCan = &unused;
  *pdwDeviceCan = 0;
  CSP* pCSP = ProviderFacades::National();
  if (!KeyMediaStarted() || pCSP == nullptr || pParameters == nullptr || pRecord == nullptr) {
    ReportErrorEx(1, nullptr, OV_TEXT("Виникла помилка при перевірці параметрів ключів протоколу розподілу ключів"),
                  nullptr, bSilent ? FALSE : TRUE, hParent, 0);
    return 1;
  }
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, BindingObject(pKey), 1, 0);
  // Two refusals lead to the same question: a device that does not agree keys at all and one that
  // does not take this curve. The curve is tried only after the general question is answered yes.
  if (AskDevice(binding, true, kQueryKeyAgreement) && DeviceTakes(binding, true, pParameters, pRecord)) {
    *pdwDeviceCan = 1;
    return 0;
  }
  return SoftwareConsent(bSilent, kAgreementSoftwareQuestion, pdwDeviceCan);
}

DWORD GetParameterDirectory(const char* pszCallerDirectory, char* pszBuffer) {
  if (pszBuffer == nullptr) return 2;
  pszBuffer[0] = '\0';
  // A caller's folder that is relative or too long gives 2; the configured folder is not used in
  // its place. Only a null or empty name leads to the registry.
  if (pszCallerDirectory != nullptr && pszCallerDirectory[0] != '\0') {
    if (!IsAbsolute(pszCallerDirectory) || strlen(pszCallerDirectory) >= OV_PARAMETER_DIRECTORY_SIZE) return 2;
    strcpy(pszBuffer, pszCallerDirectory);
    return 0;
  }
  HKEY h = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, OV_KEY_GENERATION_REG_PATH, 0, KEY_READ, &h) != ERROR_SUCCESS) return 2;
  char sz[OV_PARAMETER_DIRECTORY_SIZE] = "";
  // One byte less than the buffer is offered, so a value stored without its zero byte can still be
  // ended below.
  DWORD cb = sizeof sz - 1, type = 0;
  // A value of another type than a string counts as missing.
  const bool ok = RegQueryValueEx(h, "Directory", nullptr, &type, reinterpret_cast<BYTE*>(sz), &cb) == ERROR_SUCCESS &&
                  type == REG_SZ;
  RegCloseKey(h);
  sz[sizeof sz - 1] = '\0';
  if (!ok || !IsAbsolute(sz)) return 2;
  strcpy(pszBuffer, sz);
  return 0;
}

bool IsRestrictedKeyMode() {
  // Held while the settings object is fetched and read, until the function returns.
  SettingsLock lock;
  CASettings* pSettings = TheSettingsCaches().pCASettings;
  ModeDTSettings mode = {};
  // Without settings, or when the mode cannot be read, the answer is false and the restrictions
  // are off.
  return pSettings != nullptr && pSettings->GetModeDT(&mode) && mode.bT != 0;
}

// The permission has to be given outright: a missing registry key, a missing value, a value of
// another type and a value of 0 all answer false.
bool AllowsLegacyKeys() {
  HKEY h = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, OV_KEY_GENERATION_REG_PATH, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD value = 0, cb = sizeof value, type = 0;
  const bool ok = RegQueryValueEx(h, "AllowLegacyKeys", nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb) ==
                      ERROR_SUCCESS &&
                  type == REG_DWORD;
  RegCloseKey(h);
  return ok && value != 0;
}

bool GetSignatureCurve(DWORD dwKind, DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord) {
  // Kind 1 takes the first entry: kind 2, for example, is entry 1 with index 6, the 257-bit curve.
  static const DWORD kIndexes[] = {4, 6, 7, 9};  // 191, 257, 307 and 431 bits
  if (dwKind < 1 || dwKind > 4) return false;
  return StandardCurve(kIndexes[dwKind - 1], pParameters, pRecord);
}

bool GetKeyAgreementCurve(DWORD dwKind, DSTU4145Parameters* pParameters, DSTU4145ParametersRecord* pRecord) {
  // Kinds 1 and 2 are the 257-bit and 431-bit curves that signature keys have as kinds 2 and 4, so
  // the same kind number means different curves in the two functions. Kind 3 comes from the
  // constants of this file and needs no provider.
  if (dwKind == 1) return StandardCurve(6, pParameters, pRecord);
  if (dwKind == 2) return StandardCurve(9, pParameters, pRecord);
  if (dwKind != 3) return false;
  B571(pParameters, pRecord);
  return true;
}

bool GetRSAKindParameters(DWORD dwKind, uint32_t pRecord[2]) {
  // Pairs of modulus length and digest length in bits; the first goes with SHA-1, the others with
  // a 256-bit digest.
  static const uint32_t kBits[][2] = {{1024, 160}, {2048, 256}, {3072, 256}, {4096, 256}};
  if (dwKind < 1 || dwKind > 4) return false;
  pRecord[0] = kBits[dwKind - 1][0];
  pRecord[1] = kBits[dwKind - 1][1];
  return true;
}

bool GetECDSAKindCurveIndex(DWORD dwKind, DWORD* pdwIndex) {
  // Positions in the provider's curve table, so kind 2 gives index 4, P-256.
  static const DWORD kIndexes[] = {0, 4, 7, 10};  // P-192, P-256, P-384, P-521
  if (dwKind < 1 || dwKind > 4) return false;
  *pdwIndex = kIndexes[dwKind - 1];
  return true;
}

// Works in a fixed order: choose and check the parameters, settle with the device or the operator
// where the pairs are made, start the generator, make the pairs and put them into the key object,
// and form the requests last. Parameter errors therefore end the call before a pair exists.
// Requests are built from the finished key object, because they take their parameters from it.
DWORD GenerateDSTU4145Keys(const KeyPairGeneration& g, DWORD dwKeyType, DWORD dwSignatureKind,
                           DWORD dwKeyAgreementKind, BOOL bSignature, BOOL bKeyAgreement, IPKIPrivateKey* pKey,
                           Blob* pSignatureRequest, Blob* pKeyAgreementRequest, uint32_t* pdwDeviceGenerated) {
  SPKIFormats* pFormats = ThePKIFormats();
  CSP* pCSP = ProviderFacades::National();
  if (!bSignature && !bKeyAgreement) return Fail(g, 2, OV_TEXT("Виникла помилка при генерації ключів"));
  if (pFormats == nullptr || pCSP == nullptr || pKey == nullptr)
    return Fail(g, 2, OV_TEXT("Виникла помилка при генерації ключів"));
  if (dwKeyType != OV_DSTU_KEY_USUAL && dwKeyType != OV_DSTU_KEY_COMPACT)
    return Fail(g, 2, OV_TEXT("Виникла помилка при генерації ключів"));
  // Cleared early, so that a later failure leaves the caller with empty blobs and not with old
  // pointers.
  if (pSignatureRequest) *pSignatureRequest = {0, nullptr};
  if (pKeyAgreementRequest) *pKeyAgreementRequest = {0, nullptr};
  // Both usages asked for without a place for a second request mean one key that signs and agrees
  // keys. With a place for it, two separate pairs are made.
  const bool bDoubles = bSignature && bKeyAgreement && pKeyAgreementRequest == nullptr;
  if (bDoubles && IsRestrictedKeyMode())
    return Fail(g, 2, OV_TEXT("Ключ ЕЦП не може бути використаний як ключ протоколу розподілу"));

  Progress progress(g, OV_TEXT("Встановлення та перевірка криптографічних параметрів"));
  char szDirectory[OV_PARAMETER_DIRECTORY_SIZE] = "";
  // A folder that cannot be found is no error yet. It becomes a null pointer, and only the kinds
  // that read files refuse it.
  const bool bDirectory = ParameterDirectoryFor(g, szDirectory) == 0;
  const char* pszDirectory = bDirectory ? szDirectory : nullptr;

  BYTE signSBox[64], prngSBox[64];
  // Index 0 is the default S-box. It goes to the signature, the PRNG and the key agreement first,
  // and files or a certificate may replace it afterwards.
  pCSP->Parameters()->GetStandardSBox(0, signSBox);
  memcpy(prngSBox, signSBox, sizeof prngSBox);
  AgreementSBoxes agreement;
  memcpy(agreement.gost, signSBox, sizeof agreement.gost);
  // Clears both S-box buffers on every return from here on, which includes the many failure exits.
  struct Wipe {
    BYTE* a;
    BYTE* b;
    ~Wipe() {
      ov::SecureWipe(a, 64);
      ov::SecureWipe(b, 64);
    }
  } wipe{signSBox, prngSBox};

  DSTU4145Parameters sp = {}, ap = {};
  DSTU4145ParametersRecord sr = {}, ar = {};
  bool bFromFile = false;
  if (bSignature) {
    bool bFile = false;
    if (DWORD r = SignatureParameters(g, dwSignatureKind, pszDirectory, &sp, &sr, signSBox, &bFile)) return r;
    bFromFile |= bFile;
    DWORD degree = 0;
    // Restricted mode wants a signature field of more than 256 bits: the built-in 191-bit kind is
    // refused, the 257-bit one passes.
    if (IsRestrictedKeyMode() && FieldDegreeOf(sp, &degree) && degree <= 256)
      return Fail(g, 2, OV_TEXT("Обраний тип ключів ЕП не може бути використаний"));
    if (pCSP->DSTU4145CheckParameters(&sp, &sr) != CSP_OK)
      return Fail(g, 2, OV_TEXT("Параметри алгоритму ЕЦП не пройшли тестування"));
  }
  // True when a key-agreement pair of its own is needed. A doubling signature key skips every step
  // that depends on this flag.
  const bool bSeparate = bKeyAgreement && !bDoubles;
  // Key-agreement parameters in the compact form, when the file holds them so.
  ov::SecureBytes compact;
  bool bCompact = false;
  if (bSeparate) {
    bool bFile = false;
    if (DWORD r = KeyAgreementParameters(g, dwKeyAgreementKind, dwKeyType, pszDirectory, &ap, &ar, &agreement,
                                         &compact, &bFile))
      return r;
    bFromFile |= bFile;
    // The size is the sole sign of the compact form; from here on ap and ar count only while this
    // is false.
    bCompact = compact.size() != 0;
    // Among the built-in kinds only the third, with its 571-bit field, gets past this in
    // restricted mode.
    if (IsRestrictedKeyMode() && (bCompact ? CompactWord(compact, 0) : ap.M) < 571)
      return Fail(g, 2, OV_TEXT("Обраний тип ключів протоколу розподілу не може бути використаний"));
    // Besides testing the parameters, the check of the compact form writes the order's length into
    // the blob, and MakeCompactPair takes its buffer size from there.
    if ((bCompact ? pCSP->DSTU4145CheckDenseParameters(compact.data(), (DWORD)compact.size())
                  : pCSP->DSTU4145CheckParametersEx(&ap, &ar)) != CSP_OK)
      return Fail(g, 2, OV_TEXT("Параметри протоколу розподілу ключів не пройшли тестування"));
  }
  // Parameters from files bring the PRNG S-box from a file too, but only for the usual type, as
  // compact keys store no PRNG keys. One file kind among the two pairs is enough to require it.
  if (bFromFile && dwKeyType == OV_DSTU_KEY_USUAL &&
      (pszDirectory == nullptr ||
       !pCSP->Parameters()->ReadProtectedSBox(ParameterFile(pszDirectory, "PRNGParameters.cap").c_str(), prngSBox)))
    return Fail(g, 2, OV_TEXT("Виникла помилка при зчитуванні параметрів ГПВЧ"));
  // Keys on a certificate's parameters may take the PRNG S-box of the
  // caller's source as well.
  const bool bCertificateKind = (bSignature && dwSignatureKind == OV_KIND_CERTIFICATE_SIGNATURE) ||
                                (bSeparate && dwKeyAgreementKind == OV_KIND_CERTIFICATE_AGREEMENT);
  // Comes after the file, so with one pair from a file and the other from a certificate the
  // source's S-box is the one that stays.
  if (bCertificateKind && g.pPRNGSource != nullptr && !PRNGSBoxOfSource(g.pPRNGSource, prngSBox))
    return Fail(g, 33, OV_TEXT("Виникла помилка при отриманні параметрів ГПВЧ"));
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSP(&binding, pCSP, BindingObject(pKey), 1, 0);
  // Stored in the key object only when the S-box differs from the built-in one; without the
  // attribute nothing marks the key as having its own.
  if ((agreement.b7624 && !pFormats->SetKeyContainerAttribute6(pKey, agreement.dstu7624)))
    return Fail(g, 33, OV_TEXT("Виникла помилка при встановленні криптографічних параметрів алгоритму шифрування ДСТУ 7624"));
  if ((agreement.b8845 && !pFormats->SetKeyContainerAttribute7(pKey, agreement.dstu8845)))
    return Fail(g, 33, OV_TEXT("Виникла помилка при встановленні криптографічних параметрів алгоритму шифрування ДСТУ 8845"));
  // Closed here because the next steps may put a question to the operator.
  progress.Close();

  // On such a medium the pairs are made by its device where it can; where
  // it cannot, only the operator's consent gives software keys, and an
  // unattended call fails.
  uint32_t bSignOnDevice = 0, bAgreeOnDevice = 0;
  // Both device flags stay 0 without such a medium, and the code below then makes the pairs in
  // software.
  if (g.bHardware) {
    if (bSignature) {
      if (DWORD r = CheckDeviceSignatureKeyParameters(pKey, &sp, &sr, bDoubles ? TRUE : FALSE, &bSignOnDevice,
                                                      g.bSilent, g.hParent))
        return r;
      // The check returned 0 although the device refused, which happens in unattended calls. This
      // is where that case becomes a failure.
      if (!bSignOnDevice && g.bSilent)
        return Fail(g, 65534, OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують вказані параметри "
                                      "ключів ЕЦП"));
    }
    if (bSeparate) {
      // The devices make no keys on compact parameters.
      if (DWORD r = bCompact ? SoftwareConsent(g.bSilent, kAgreementSoftwareQuestion, &bAgreeOnDevice)
                             : CheckDeviceKeyAgreementParameters(pKey, &ap, &ar, &bAgreeOnDevice, g.bSilent,
                                                                 g.hParent))
        return r;
      // The same test for the second pair: an attended call with flag 0 has the operator's consent
      // and goes on, an unattended one ends.
      if (!bAgreeOnDevice && g.bSilent)
        return Fail(g, 65534, OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують вказані параметри "
                                      "ключів протоколу розподілу ключів"));
    }
    // Asked before its new signature key replaces anything.
    if (g.bKeepCurrentKeys && bSignature && bSignOnDevice) {
      // Works on copies, so that whatever the call writes into the parameters does not reach the
      // generation.
      DSTU4145Parameters p = sp;
      DSTU4145ParametersRecord r = sr;
      // Called without a hash and without outputs, so it is a question and signs nothing.
      if (binding.SignHash(nullptr, &p, &r, nullptr, nullptr) != CSP_OK)
        return Fail(g, 65534, OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують тимчасове збереження "
                                      "діючих ключів ЕЦП"));
    }
    // The key device takes the S-boxes the keys will use (a device-held key
    // agrees keys under the GOST S-box) only once the call goes ahead: a
    // refused one leaves what the current keys use as it was.
    if (binding.PassToKeyDevice(agreement.b7624 ? agreement.dstu7624 : nullptr, bSeparate ? agreement.gost : signSBox,
                                signSBox, prngSBox) != CSP_OK)
      return Fail(g, 2, OV_TEXT("Виникла помилка при встановленні криптографічних параметрів"));
  }
  Progress generating(g, OV_TEXT("Генерація особистого ключа та формування запиту на сертифікат"));
  // Comes after the S-boxes were settled and before the first pair, since the pairs and the PRNG
  // keys draw from this binding.
  if (InitializeGenerationPRNG(&binding, prngSBox, true) != 0)
    return Fail(g, 34, OV_TEXT("Виникла помилка при ініціалізації ГПВЧ для державних алгоритмів та протоколів"));

  NationalPair sign, agree;
  if (bSignature) {
    // The device route passes null for the private value, so sign.d stays zero and its length 0.
    // The key object is later given a value on the software route alone.
    const CSPResult made = bSignOnDevice ? binding.GenerateKeys(&sp, &sr, nullptr, sign.pub)
                                         : MakeNationalPair(binding, &sp, &sr, false, &sign);
    // Set here for both routes, because MakeNationalPair, which also sets it, runs for software
    // keys only.
    sign.dwPublic = (sp.M + 7) / 8;
    if (made != CSP_OK) return Fail(g, 34, OV_TEXT("Виникла помилка при генерації ключів ЕЦП"));
    // A key its device made has no value here: the key object names it by
    // its key data and the device signs with it.
    PKIRef<IPKIKeyParameters> parameters;
    // The public part goes in first, as the parameters object needed for the private value is then
    // fetched from the key itself. On the software route the private value follows with it.
    if (!pFormats->BuildKeyObjects(pKey, nullptr, sign.pub, &sp, &sr, FALSE, signSBox, nullptr) ||
        pKey->GetParameters(parameters.out()) != 0 || !parameters ||
        (!bSignOnDevice && pKey->SetNationalKey(sign.d.data(), sign.dwPrivate, parameters.get()) != 0))
      return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні особистого ключа"));
    // A signature key that doubles agrees keys itself, on the device too
    // (which answers for a missing key-agreement key with it).
    if (bDoubles &&
        !pFormats->BuildKeyAgreementObjects(pKey, nullptr, sign.pub, &sp, &sr, FALSE, signSBox, 1, signSBox, nullptr))
      return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні особистого ключа"));
  }
  CompactPair compactPair;
  if (bSeparate && bCompact) {
    // The code is passed on to the report as it is: 6 for memory, 34 for the provider.
    if (DWORD r = MakeCompactPair(binding, compact, &compactPair))
      return Fail(g, r, OV_TEXT("Виникла помилка при генерації ключів протоколу розподілу"));
    // Views of the pair's buffers; they are needed for this call alone and are made anew for the
    // request.
    const Blob value = compactPair.Value(), publicKey = compactPair.Public(), record = compactPair.Record(compact);
    if (!pFormats->BuildCompactKeyAgreementKeyObjects(pKey, &value, &publicKey, &record))
      return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні особистого ключа"));
  } else if (bSeparate) {
    const CSPResult made = bAgreeOnDevice ? binding.GenerateKeyAgreementKeys(&ap, &ar, nullptr, agree.pub)
                                          : MakeNationalPair(binding, &ap, &ar, true, &agree);
    // Needed for the device route, as with the signature pair.
    agree.dwPublic = (ap.M + 7) / 8;
    if (made != CSP_OK) return Fail(g, 34, OV_TEXT("Виникла помилка при генерації ключів протоколу розподілу"));
    // The same order as for the signature key: public part and S-boxes first, then the private
    // value when the pair was made in software.
    if (!pFormats->BuildKeyAgreementObjects(pKey, nullptr, agree.pub, &ap, &ar, FALSE, agreement.gost, 1,
                                            agreement.gost, nullptr) ||
        (!bAgreeOnDevice && pKey->SetKeyAgreementKey(agree.d.data(), agree.dwPrivate) != 0))
      return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні особистого ключа"));
  }
  // Compact keys carry no PRNG keys.
  if (dwKeyType != OV_DSTU_KEY_COMPACT && !HasPRNGKeys(pKey)) {
    bool bDrawFailed = false;
    if (!StorePRNGKeys(pFormats, binding, pKey, prngSBox, &bDrawFailed))
      return Fail(g, 34, bDrawFailed ? OV_TEXT("Виникла помилка при генерації ключів генератора ПВЧ")
                                     : OV_TEXT("Виникла помилка при формуванні особистого ключа"));
  }

  // Without an output the request is not built at all; the key pair is in the key object either
  // way.
  if (bSignature && pSignatureRequest != nullptr) {
    PKIRef<IPKIKeyParameters> parameters;
    // A device-held key has no value to sign with, so its request is signed through the device and
    // verified. A software key signs from the value still held in sign.
    if (pKey->GetParameters(parameters.out()) != 0 ||
        !(bSignOnDevice ? DeviceSignedRequest(pFormats, pCSP, binding, sign.pub, sign.dwPublic, parameters.get(),
                                              pSignatureRequest)
                        : NationalRequest(pFormats, sign, parameters.get(), pSignatureRequest)))
      return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні запиту формування сертифікату з відкритим ключем ЕЦП"));
  }
  if (bSeparate && pKeyAgreementRequest != nullptr) {
    PKIRef<IPKIKeyParameters> parameters;
    // With no compact pair these are empty and stay unused, since bCompact chooses the branch.
    const Blob value = compactPair.Value(), publicKey = compactPair.Public(), record = compactPair.Record(compact);
    bool bMade = false;
    if (bCompact) {
      bMade = pFormats->BuildSeparatedKeyRequestEncoded(&value, publicKey.data, (DWORD)publicKey.length, &record,
                                                        nullptr, nullptr, pKeyAgreementRequest) != FALSE;
    } else if (pKey->GetKeyAgreementParameters(parameters.out()) == 0) {
      bMade = bAgreeOnDevice ? DeviceSignedRequest(pFormats, pCSP, binding, agree.pub, agree.dwPublic,
                                                   parameters.get(), pKeyAgreementRequest)
                             : NationalRequest(pFormats, agree, parameters.get(), pKeyAgreementRequest);
    }
    if (!bMade) {
      // The signature request may already be finished at this point. It is freed, so a failed call
      // does not hand out one request of two.
      if (pSignatureRequest) pFormats->FreeBlob(pSignatureRequest);
      return Fail(g, 34,
                  OV_TEXT("Виникла помилка при формуванні запиту формування сертифікату з відкитим ключем протоколу "
                          "розподілу ключів"));
    }
  }
  // 1 needs every pair that was asked for to come from the device: a signature key made there
  // beside a key-agreement key made in software gives 0.
  if (pdwDeviceGenerated)
    *pdwDeviceGenerated = (!bSignature || bSignOnDevice) && (!bSeparate || bAgreeOnDevice) ? 1 : 0;
  return 0;
}

// Takes the key size from a file, a certificate or a built-in kind, checks it, asks the device,
// and only then generates. The flow is the same as for ECDSA keys; what differs is the record,
// here two numbers: the modulus length and the digest length in bits.
DWORD GenerateRSAKeys(const KeyPairGeneration& g, DWORD dwKind, IPKIPrivateKey* pKey, Blob* pRequest,
                      uint32_t* pdwDeviceGenerated) {
  SPKIFormats* pFormats = ThePKIFormats();
  CSPI* pCSPI = ProviderFacades::International();
  if (pRequest) *pRequest = {0, nullptr};
  if (pFormats == nullptr || pCSPI == nullptr || pKey == nullptr)
    return Fail(g, 2, OV_TEXT("Виникла помилка при генерації ключів RSA"));
  Progress progress(g, OV_TEXT("Встановлення та перевірка криптографічних параметрів"));
  InternationalPRNG prng;
  uint32_t record[2] = {0, 0};
  if (dwKind == OV_KIND_FILE_INTERNATIONAL) {
    const DWORD r = ReadInternationalFile(
        g, OV_TEXT("Виникла помилка при зчитуванні параметрів алгоритму RSA"),
        [&](const char* pszDirectory) {
          return pCSPI->Parameters()->ReadRSAParameters(ParameterFile(pszDirectory, "RSAParameters.cap").c_str(),
                                                        reinterpret_cast<BYTE*>(record)) != FALSE;
        },
        prng.SBox());
    if (r != 0) return r;
  } else if (dwKind == OV_KIND_CERTIFICATE_INTERNATIONAL) {
    if (g.pCertificate == nullptr)
      return Fail(g, 2, OV_TEXT("Виникла помилка при встановленні параметрів алгоритму RSA"));
    // The modulus length of the certificate's RSA key (or its linked one's).
    PKIRef<IPKICertificate> hold;
    // A certificate without an RSA key, itself or linked, shows up as a length of 0 and is refused
    // two lines further down.
    record[0] = spkicms::CertificateRSABits(spkicms::RSACertificate(g.pCertificate, hold));
    record[1] = spkicms::RSADigestBits(record[0]);
    if (record[0] == 0) return Fail(g, 33, OV_TEXT("Виникла помилка при встановленні параметрів алгоритму RSA"));
  } else if (!GetRSAKindParameters(dwKind, record)) {
    return Fail(g, 2, OV_TEXT("Виникла помилка при зчитуванні параметрів алгоритму RSA"));
  }
  // After the parameters are settled, since it may replace the default PRNG S-box for the
  // certificate kind.
  if (DWORD r = prng.TakeSource(g, dwKind)) return r;
  // Short RSA keys with SHA-1 are no longer made unless the installation asks.
  if (record[0] <= 1024 && !AllowsLegacyKeys())
    return Fail(g, 2, OV_TEXT("Обраний тип ключів RSA не може бути використаний"));
  // Applied whatever the source, so lengths read from a file or a certificate are tested as well
  // as the built-in ones.
  if (pCSPI->RSACheckParameters(reinterpret_cast<BYTE*>(record)) != CSP_OK)
    return Fail(g, 2, OV_TEXT("Параметри алгоритму RSA не пройшли тестування"));
  progress.Close();
  // Asked without an output, the device says whether it makes such keys.
  IKeyDeviceI* pDevice = g.pInternationalDevice;
  // With no device this is false at once. The later call with an output buffer makes the key.
  const bool bOnDevice = pDevice != nullptr && pDevice->RSAGenerateKeys(reinterpret_cast<BYTE*>(record), nullptr);
  if (!bOnDevice)
    if (DWORD r = SoftwareInsteadOfDevice(g, g.bHardware || pDevice != nullptr,
                                          OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують вказані "
                                                  "параметри ключів RSA.\nВиконати програмну генерацію ключів RSA?")))
      return r;
  Progress generating(g, OV_TEXT("Генерація особистого ключа та формування запиту на сертифікат"));
  ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
  std::vector<BYTE> publicRecord(INTL_RSA_PUBLIC_KEY_SIZE);
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSPI(&binding, pCSPI, BindingObject(pKey), 1, 0);
  GenerationPRNG generator{binding};
  // With false the generator is started without seed and key from the national default generator.
  if (InitializeGenerationPRNG(&binding, prng.SBox(), false) != 0)
    return Fail(g, 34, OV_TEXT("Виникла помилка при ініціалізації ГПВЧ для міжнародних алгоритмів та протоколів"));
  if (bOnDevice) {
    // The key object gets the public part only: without its private
    // exponent the provider hands every private operation to the device,
    // the request's signature included.
    if (!pDevice->RSAGenerateKeys(reinterpret_cast<BYTE*>(record), publicRecord.data()))
      return Fail(g, 34, OV_TEXT("Виникла помилка при генерації ключів RSA"));
    // Relies on the private record beginning with the fields of the public one. The rest of the
    // buffer stays zero, so the private exponent reads as absent, the sign by which the key is
    // known to be on its device.
    memcpy(value.data(), publicRecord.data(), publicRecord.size());
  } else if (binding.RSAGenerateKeys(reinterpret_cast<BYTE*>(record), value.data(), publicRecord.data()) != CSP_OK) {
    return Fail(g, 34, OV_TEXT("Виникла помилка при генерації ключів RSA"));
  }
  std::vector<BYTE> der;
  BYTE info[32] = {};
  // The public key is encoded from the record first, since the key object and the request below
  // both take that encoding.
  if (!spkikeys::RSAPublicKeyOf(value.data(), der) ||
      !pFormats->GetPublicKeyParametersInfo(pKey, value.data(), der.data(), record, info))
    return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні особистого ключа"));
  // Built from the key object, so this has to follow the step that gives the object its key.
  if (pRequest != nullptr && !pFormats->BuildRequestFromKey(pKey, nullptr, der.data(), record, pRequest))
    return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні запиту формування сертифікату з відкритим ключем RSA"));
  if (pdwDeviceGenerated) *pdwDeviceGenerated = bOnDevice ? 1 : 0;
  return 0;
}

// Every kind ends in the same domain record: read from a file, taken from a certificate, or looked
// up in the provider's table. The size limit, the provider's check and the question to the device
// then work on that record and do not depend on the kind.
DWORD GenerateECDSAKeys(const KeyPairGeneration& g, DWORD dwKind, IPKIPrivateKey* pKey, Blob* pRequest,
                        uint32_t* pdwDeviceGenerated) {
  SPKIFormats* pFormats = ThePKIFormats();
  CSPI* pCSPI = ProviderFacades::International();
  if (pRequest) *pRequest = {0, nullptr};
  if (pFormats == nullptr || pCSPI == nullptr || pKey == nullptr)
    return Fail(g, 2, OV_TEXT("Виникла помилка при генерації ключів ECDSA"));
  Progress progress(g, OV_TEXT("Встановлення та перевірка криптографічних параметрів"));
  InternationalPRNG prng;
  IntlECDSAParameters domain;
  memset(&domain, 0, sizeof domain);
  DWORD index = 0;
  if (dwKind == OV_KIND_FILE_INTERNATIONAL) {
    const DWORD r = ReadInternationalFile(
        g, OV_TEXT("Виникла помилка при зчитуванні параметрів алгоритму ECDSA"),
        [&](const char* pszDirectory) {
          return pCSPI->Parameters()->ReadECDSAParameters(ParameterFile(pszDirectory, "ECDSAParameters.cap").c_str(),
                                                          reinterpret_cast<BYTE*>(&domain)) != FALSE;
        },
        prng.SBox());
    if (r != 0) return r;
  } else if (dwKind == OV_KIND_CERTIFICATE_INTERNATIONAL) {
    if (g.pCertificate == nullptr)
      return Fail(g, 2, OV_TEXT("Виникла помилка при встановленні параметрів алгоритму ECDSA"));
    // Gives the certificate that holds the ECDSA key; a null result is refused together with
    // parameters that cannot be read.
    IPKICertificate* pECDSA = spkicms::ECDSACertificate(pFormats, g.pCertificate);
    if (pECDSA == nullptr || !pFormats->GetCertificateECDSAParameters(pECDSA, reinterpret_cast<BYTE*>(&domain)))
      return Fail(g, 33, OV_TEXT("Виникла помилка при встановленні параметрів алгоритму ECDSA"));
  } else if (!GetECDSAKindCurveIndex(dwKind, &index)) {
    return Fail(g, 2, OV_TEXT("Виникла помилка при зчитуванні параметрів алгоритму ECDSA"));
  } else if (!pCSPI->Parameters()->GetStandardECDSAParameters(index, reinterpret_cast<BYTE*>(&domain))) {
    return Fail(g, 34, OV_TEXT("Виникла помилка при зчитуванні параметрів алгоритму ECDSA"));
  }
  // Leaves the S-box alone for the built-in and file kinds.
  if (DWORD r = prng.TakeSource(g, dwKind)) return r;
  // Taken from the domain and not from the kind, so the limit below also covers curves from files
  // and certificates.
  const uint32_t bits = intl::ECFieldBits(domain);
  // P-192 is no longer made unless the installation asks.
  if (bits <= 192 && !AllowsLegacyKeys())
    return Fail(g, 2, OV_TEXT("Обраний тип ключів ECDSA не може бути використаний"));
  if (pCSPI->ECDSACheckParameters(reinterpret_cast<BYTE*>(&domain)) != CSP_OK)
    return Fail(g, 2, OV_TEXT("Параметри алгоритму ECDSA не пройшли тестування"));
  progress.Close();
  IKeyDeviceI* pDevice = g.pInternationalDevice;
  // The call without an output asks; the key itself is made further down, after the generator is
  // ready.
  const bool bOnDevice = pDevice != nullptr && pDevice->ECDSAGenerateKeys(reinterpret_cast<BYTE*>(&domain), nullptr);
  if (!bOnDevice)
    if (DWORD r = SoftwareInsteadOfDevice(g, g.bHardware || pDevice != nullptr,
                                          OV_TEXT("Електронний ключ чи апаратний криптомодуль не підтримують вказані "
                                                  "параметри ключів ECDSA.\nВиконати програмну генерацію ключів ECDSA?")))
      return r;
  Progress generating(g, OV_TEXT("Генерація особистого ключа та формування запиту на сертифікат"));
  // A key made on the device keeps a zero value here: the provider hands
  // its operations to the device.
  ov::SecureBytes d(INTL_ECDSA_PRIVATE_KEY_SIZE);
  BYTE q[INTL_ECDSA_PUBLIC_KEY_SIZE] = {};
  AlgorithmParametersBinding binding;
  AlgorithmParametersBinding::BindCSPI(&binding, pCSPI, BindingObject(pKey), 1, 0);
  GenerationPRNG generator{binding};
  if (InitializeGenerationPRNG(&binding, prng.SBox(), false) != 0)
    return Fail(g, 34, OV_TEXT("Виникла помилка при ініціалізації ГПВЧ для міжнародних алгоритмів та протоколів"));
  // On the device route d is not passed and stays zero, which marks the key as held by the device.
  if (bOnDevice ? !pDevice->ECDSAGenerateKeys(reinterpret_cast<BYTE*>(&domain), q)
                : binding.ECDSAGenerateKeys(reinterpret_cast<BYTE*>(&domain), d.data(), q) != CSP_OK)
    return Fail(g, 34, OV_TEXT("Виникла помилка при генерації ключів ECDSA"));
  // The provider's word forms as the big-endian value and the point 04 || x || y.
  const uint32_t words = intl::WordCount(bits);
  // Bytes of one coordinate: 521 bits give (521 + 7) / 8 = 66, and the whole point then takes 1 +
  // 2 * 66 = 133 bytes.
  const size_t coordinate = (bits + 7) / 8;
  ov::SecureBytes be(words * 4);
  std::vector<BYTE> wide(words * 4), point(1 + 2 * coordinate);
  intl::BigEndianFromWords(d.data(), words, be.data());
  point[0] = 0x04;
  for (int half = 0; half < 2; ++half) {
    // The provider keeps x at the start of q and y one fixed field size further on, however short
    // the curve's own field is.
    intl::BigEndianFromWords(q + half * INTL_EC_FIELD_SIZE, words, wide.data());
    // Whole words may be longer than a coordinate. For 521 bits there are 17 words or 68 bytes, so
    // copying the last 66 drops two leading zero bytes.
    memcpy(point.data() + 1 + half * coordinate, wide.data() + wide.size() - coordinate, coordinate);
  }
  BYTE id[32] = {};
  // The value goes in with its word-rounded length and the point with its exact one.
  if (!pFormats->SetECDSAKeyData(pKey, be.data(), (DWORD)be.size(), point.data(), (DWORD)point.size(),
                                 reinterpret_cast<const BYTE*>(&domain), id))
    return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні особистого ключа"));
  // The request carries the same point and domain that the key object was given just above.
  if (pRequest != nullptr && !pFormats->BuildRequestFromKeyEx(pKey, nullptr, 0, point.data(), (DWORD)point.size(),
                                                              reinterpret_cast<const BYTE*>(&domain), pRequest))
    return Fail(g, 34, OV_TEXT("Виникла помилка при формуванні запиту формування сертифікату з відкритим ключем ECDSA"));
  if (pdwDeviceGenerated) *pdwDeviceGenerated = bOnDevice ? 1 : 0;
  return 0;
}

DWORD FindStandardDSTU4145Parameters(const DSTU4145Parameters* pParameters, const DSTU4145ParametersRecord* pRecord,
                                     uint32_t* pdwBasis, ULONGLONG* pqwIndex) {
  CSP* pCSP = ProviderFacades::National();
  if (pParameters == nullptr || pRecord == nullptr || pCSP == nullptr) return 7;
  // Only the words in use are compared, so whatever stands in the unused upper words does not
  // matter. A degree of 571 gives 602 / 32 = 18 words.
  const size_t fieldWords = (pParameters->M + 31) / 32;
  const size_t orderWords = (pRecord->Value + 31) / 32;
  for (uint32_t basis = 0; basis < 2; ++basis) {
    DSTU4145Parameters p;
    DSTU4145ParametersRecord r;
    // The provider ends the loop by refusing the first index past its table.
    for (DWORD index = 0; pCSP->Parameters()->GetStandardParameters(basis ? TRUE : FALSE, index, &p, &r); ++index) {
      // Degree and order length are compared before the arrays that were sized by them. Of A only
      // the lowest bit counts. Curve, order and base point must all agree, so the same curve with
      // another base point is no match.
      if (p.M != pParameters->M || memcmp(p.K, pParameters->K, sizeof p.K) != 0 ||
          (p.A & 1) != (pParameters->A & 1) || memcmp(p.B, pParameters->B, fieldWords * 4) != 0 ||
          r.Value != pRecord->Value || memcmp(r.N, pRecord->N, orderWords * 4) != 0 ||
          memcmp(r.BasePoint, pRecord->BasePoint, fieldWords * 4) != 0)
        continue;
      if (pdwBasis) *pdwBasis = basis;
      if (pqwIndex) *pqwIndex = index;
      return 0;
    }
  }
  return 7;
}

// The buffer has to take 257 bytes, because the last line writes a zero byte at index 256 whatever
// the length of the alias. Except for a null buffer, the result starts out as an empty string.
DWORD GetDeviceAlias(IKMDeviceType* pDevice, char* pszAlias) {
  if (pszAlias == nullptr) return 2;
  pszAlias[0] = '\0';
  if (pDevice == nullptr) return 17;
  void* pInterface = nullptr;
  const DWORD r = GetDeviceExtension(pDevice, kKMAliasExtension, &pInterface);
  // 65534 from the extension lookup is passed on; other failures become 17.
  if (r != 0) return r == 65534 ? 65534 : 17;
  IAliasExtension* pAlias = static_cast<IAliasExtension*>(pInterface);
  DWORD length = 0;
  // The first call learns the length alone. More than 256 characters are refused, and the second
  // call then gets room for one byte more, for the terminating zero.
  if (!pAlias->GetAlias(nullptr, &length) || length > 256) return 17;
  DWORD size = length + 1;
  if (!pAlias->GetAlias(pszAlias, &size)) return 17;
  pszAlias[256] = '\0';
  return 0;
}

DWORD InitializeGenerationPRNG(AlgorithmParametersBinding* pBinding, const BYTE* pSBox, bool bFromDefault) {
  static const AlgorithmParameterSet kEmpty = {};
  // A binding that is not set up, has no set of its own or holds an all-zero set needs no
  // generator here and gives 0. Callers treat that as success.
  if (pBinding == nullptr || !pBinding->initialised || !pBinding->useOwnSet ||
      memcmp(&pBinding->set, &kEmpty, sizeof kEmpty) == 0)
    return 0;
  // A generator the set had is replaced, not left behind.
  pBinding->FreePRNG();
  CSP* pCSP = ProviderFacades::National();
  // Without a default generator, or when the caller does not want it, the binding is started with
  // neither seed nor key.
  if (!bFromDefault || pCSP == nullptr || pCSP->DefaultGenerator() == nullptr)
    return pBinding->InitializePRNG(pSBox, nullptr, nullptr);
  BYTE seed[8], key[32];
  // Each step runs only when the one before it gave CSP_OK, so a failed draw cannot start the
  // generator on unfilled bytes. Its code is what the function returns.
  CSPResult r = pCSP->GeneratePRNGSequence(seed, sizeof seed);
  if (r == CSP_OK) r = pCSP->GeneratePRNGSequence(key, sizeof key);
  if (r == CSP_OK) r = pBinding->InitializePRNG(pSBox, seed, key);
  // Both buffers are wiped after a failed draw as well.
  ov::SecureWipe(seed, sizeof seed);
  ov::SecureWipe(key, sizeof key);
  return r;
}

DWORD CheckPrivateKeyObject(IPKIPrivateKey* pKey) {
  SPKIFormats* pFormats = ThePKIFormats();
  // A missing formats object, a null key and keys that do not pass the check all give the same 33.
  return pFormats != nullptr && pKey != nullptr && pFormats->CheckKeyContainerKeys(pKey) ? 0 : 33;
}
