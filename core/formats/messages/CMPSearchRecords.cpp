// The small records through which requests to the authority's CMP server
// name the certificates or keys they are about: by key identifiers (112
// bytes for up to three, 144 for four) or by the issuer-name hashes and
// serials of a certificate and its companions (216 bytes for up to two
// national and one international certificate, 304 for more). The smaller
// form of a pair is written whenever what was found fits into it.

#include <cstring>
#include <vector>

#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

namespace {

constexpr DWORD kIdBytes = 32;
constexpr DWORD kSerialBytes = 20;
constexpr DWORD kNationalHashBytes = 32;
constexpr DWORD kInternationalSlotBytes = 64;
constexpr DWORD kInternationalHashBits = 160;

constexpr DWORD kKeyShortBytes = 112, kKeyLongBytes = 144;
constexpr DWORD kCertificateShortBytes = 216, kCertificateLongBytes = 304;

// Entry kinds of the certificate forms.
constexpr uint32_t kNationalEntry = 1, kInternationalEntry = 2;

void PutU32(std::vector<BYTE>& record, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[at + i] = (BYTE)(value >> (8 * i));
}

struct Entry {
  uint32_t kind;
  BYTE hash[kInternationalSlotBytes];
  BYTE serial[kSerialBytes];
};

}  // namespace

BOOL SPKIFormats::BuildCMPKeyRecord(IPKIPrivateKey* pKey, int32_t nCount, const BYTE* const* ppIdentifiers,
                                    const uint32_t values[3], Blob* pOut) {
  std::vector<BYTE> ids;
  DWORD count = 0;
  if (pKey) {
    BYTE collected[4 * kIdBytes] = {};
    DWORD keys = 0, found = 4;
    if (!CollectKeyIdentifiers(pKey, FALSE, &keys, &found, collected)) return FALSE;
    count = found < keys ? found : keys;
    if (count > 4) count = 4;
    if (count == 0) return FALSE;
    ids.assign(collected, collected + count * kIdBytes);
  } else {
    if (nCount < 1 || nCount > 4 || !ppIdentifiers) return FALSE;
    count = (DWORD)nCount;
    for (DWORD i = 0; i < count; ++i) {
      if (!ppIdentifiers[i]) return FALSE;
      ids.insert(ids.end(), ppIdentifiers[i], ppIdentifiers[i] + kIdBytes);
    }
  }
  // Count, the identifiers in their slots, then the caller's three values.
  DWORD slots = count == 4 ? 4 : 3;
  std::vector<BYTE> record(count == 4 ? kKeyLongBytes : kKeyShortBytes, 0);
  PutU32(record, 0, count);
  memcpy(&record[4], ids.data(), ids.size());
  for (int i = 0; i < 3; ++i) PutU32(record, 4 + slots * kIdBytes + 4 * i, values[i]);
  if (!AllocBlob(pOut, record.size())) return FALSE;
  memcpy(pOut->data, record.data(), record.size());
  return TRUE;
}

BOOL SPKIFormats::BuildCMPCertificateRecord(IPKICertificate* pCertificate, const uint32_t values[3], Blob* pOut) {
  // The certificate, then the companions that exist, in this order: key
  // agreement, RSA, ECDSA.
  std::vector<PKIRef<IPKICertificate>> taken;
  taken.emplace_back(pCertificate);
  pCertificate->AddRef();
  PKIRef<IPKICertificate> agreement, rsa;
  if (pCertificate->GetKeyAgreementCertificate(agreement.out()) == 0 && agreement) taken.push_back(std::move(agreement));
  if (pCertificate->GetRSACertificate(rsa.out()) == 0 && rsa) taken.push_back(std::move(rsa));
  if (IPKICertificate* ecdsa = GetLinkedCertificate(pCertificate)) {
    ecdsa->AddRef();
    taken.emplace_back(ecdsa);
  }

  std::vector<Entry> entries;
  DWORD national = 0, international = 0;
  for (const auto& cert : taken) {
    Entry e = {};
    DWORD kind = 0;
    PKIRef<IPKIName> issuer;
    if (cert->GetPublicKeyKind(&kind) != 0 || cert->GetIssuerNameObject(issuer.out()) != 0 || !issuer ||
        cert->GetSerialNumber(e.serial) != 0)
      return FALSE;
    if (kind == PKI_KEY_NATIONAL) {
      if (++national > 2) return FALSE;
      e.kind = kNationalEntry;
      if (m_pLibrary->HashNameObjectGOST(issuer.get(), e.hash) != 0) return FALSE;
    } else if (kind == PKI_KEY_RSA || kind == PKI_KEY_ECDSA) {
      if (++international > 2) return FALSE;
      e.kind = kInternationalEntry;
      if (m_pLibrary->HashNameObjectSHA(issuer.get(), kInternationalHashBits, e.hash) != 0) return FALSE;
    } else {
      return FALSE;
    }
    entries.push_back(e);
  }

  // The short form holds three entries, of which at most two national and
  // one international; what does not fit takes the long form.
  bool shortForm = international < 2 && entries.size() < 4;
  DWORD kindSlots = shortForm ? 3 : 4, internationalSlots = shortForm ? 1 : 2, serialSlots = kindSlots;
  std::vector<BYTE> record(shortForm ? kCertificateShortBytes : kCertificateLongBytes, 0);
  size_t kindsAt = 4, nationalAt = kindsAt + 4 * kindSlots, internationalAt = nationalAt + 2 * kNationalHashBytes;
  size_t serialsAt = internationalAt + internationalSlots * kInternationalSlotBytes;
  size_t valuesAt = serialsAt + serialSlots * kSerialBytes;
  DWORD copied = 0, nationalCopied = 0, internationalCopied = 0;
  for (const Entry& e : entries) {
    if (copied == kindSlots) break;
    if (e.kind == kNationalEntry) {
      if (nationalCopied == 2) break;
      memcpy(&record[nationalAt + nationalCopied++ * kNationalHashBytes], e.hash, kNationalHashBytes);
    } else {
      if (internationalCopied == internationalSlots) break;
      memcpy(&record[internationalAt + internationalCopied++ * kInternationalSlotBytes], e.hash,
             kInternationalHashBits / 8);
    }
    PutU32(record, kindsAt + 4 * copied, e.kind);
    memcpy(&record[serialsAt + copied * kSerialBytes], e.serial, kSerialBytes);
    ++copied;
  }
  PutU32(record, 0, copied);
  for (int i = 0; i < 3; ++i) PutU32(record, valuesAt + 4 * i, values[i]);
  if (!AllocBlob(pOut, record.size())) return FALSE;
  memcpy(pOut->data, record.data(), record.size());
  return TRUE;
}

BOOL SPKIFormats::BuildCMPRequestMessage(IPKICertificate* pCertificate, IPKIPrivateKey* pKey, int32_t nCount,
                                         const BYTE* const* ppIdentifiers, uint32_t dwOperation,
                                         uint32_t dwParameter, uint32_t dwReserved, Blob* pOut) {
  if (!pOut || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    const uint32_t values[3] = {dwOperation, dwParameter, dwReserved};
    Blob made = {0, nullptr};
    BOOL ok = pCertificate ? BuildCMPCertificateRecord(pCertificate, values, &made)
                           : BuildCMPKeyRecord(pKey, nCount, ppIdentifiers, values, &made);
    if (ok) *pOut = made;
    return ok;
  });
}

BOOL SPKIFormats::BuildCMPCertificateRequest(IPKICertificate* pCertificate, IPKIPrivateKey* pKey,
                                             const BYTE* pIdentifier, uint32_t dwOperation, uint32_t dwParameter,
                                             uint32_t dwReserved, Blob* pOut) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    const BYTE* list[1] = {pIdentifier};
    return BuildCMPRequestMessage(pCertificate, pKey, pIdentifier ? 1 : 0, pIdentifier ? list : nullptr,
                                  dwOperation, dwParameter, dwReserved, pOut);
  });
}
