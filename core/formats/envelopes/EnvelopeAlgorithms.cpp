/*
 * Walks the DER of an encoded envelope to name the algorithm that keeps it from being opened. It
 * checks the outer type, then the content cipher, then each recipient's key algorithm, and returns
 * the first one not taken, with a readable name where the table has one. An empty string means
 * that nothing was found to name, which includes bytes that do not parse. The small readers share
 * one cursor style: a pointer that moves past an element only when its tag is the expected one.
 */
#include "formats/envelopes/EnvelopeAlgorithms.h"

#include "formats/SPKIFormatsDer.h"

namespace {

using spkider::Element;

constexpr BYTE kSequence = 0x30, kSet = 0x31, kOid = 0x06, kInteger = 0x02;
// The byte 0xA1 does two jobs: it marks a key-agreement recipient in the set and, inside one, the
// optional UKM.
constexpr BYTE kExplicit0 = 0xA0, kKeyAgreeRecipient = 0xA1;

const char kEnvelopedData[] = "1.2.840.113549.1.7.3";
const char kAuthEnvelopedData[] = "1.2.840.113549.1.9.16.1.23";
const char kRSAPKCS1[] = "1.2.840.113549.1.1.1";
const char* const kNationalAgreements[] = {"1.2.804.2.1.1.1.1.3.4", "1.2.804.2.1.1.1.1.3.7"};

struct KnownName {
  const char* oid;
  const char* name;
};
const KnownName kNames[] = {
    {"1.2.840.113549.1.1.7", "RSAES-OAEP"},
    {"2.16.840.1.101.3.4.1.6", "AES-128-GCM"},
    {"2.16.840.1.101.3.4.1.26", "AES-192-GCM"},
    {"2.16.840.1.101.3.4.1.46", "AES-256-GCM"},
    {"2.16.840.1.101.3.4.1.7", "AES-128-CCM"},
    {"2.16.840.1.101.3.4.1.27", "AES-192-CCM"},
    {"2.16.840.1.101.3.4.1.47", "AES-256-CCM"},
    {"1.2.840.113549.1.9.16.3.18", "ChaCha20-Poly1305"},
    {"1.2.840.113549.3.2", "RC2-CBC"},
    {"1.3.14.3.2.7", "DES-CBC"},
};

// An OID missing from the table comes back bare, so the caller still gets something to report.
std::string Named(const std::string& oid) {
  for (const KnownName& k : kNames)
    if (oid == k.oid) return std::string(k.name) + " (" + oid + ")";
  return oid;
}

// The next element of [p, end) when it has the tag; p moves past it.
bool Next(const BYTE*& p, const BYTE* end, BYTE tag, Element& e) {
  // On a wrong tag p stays where it was, though `e` has been overwritten, so read `e` only after a
  // true result.
  if (!spkider::Read(p, end, e) || e.tag != tag) return false;
  p = e.end();
  return true;
}

// The OID of an AlgorithmIdentifier element's content.
std::string AlgorithmOid(const Element& algorithm) {
  Element oid;
  const BYTE* p = algorithm.content;
  return Next(p, algorithm.end(), kOid, oid) ? spkider::OidText(oid.content, oid.length) : std::string();
}

// The key-encryption algorithm of a key-transport recipient (a SEQUENCE:
// version, rid, algorithm, encrypted key) or of a key-agreement one ([1]:
// version, [0] originator, optional [1] UKM, algorithm, keys).
std::string RecipientAlgorithm(const Element& recipient) {
  const BYTE* p = recipient.content;
  const BYTE* end = recipient.end();
  Element e;
  // The second element is read without a tag check because it differs: a recipient identifier in
  // one kind, the [0] originator in the other.
  if (!Next(p, end, kInteger, e) || !spkider::Read(p, end, e)) return std::string();
  p = e.end();
  if (recipient.tag == kKeyAgreeRecipient) {
    // Looks ahead without moving p. Only a UKM is stepped over, so the algorithm is read from the
    // right place with or without one.
    if (!spkider::Read(p, end, e)) return std::string();
    if (e.tag == kKeyAgreeRecipient) p = e.end();
  }
  return Next(p, end, kSequence, e) ? AlgorithmOid(e) : std::string();
}

bool NationalAgreement(const std::string& oid) {
  for (const char* n : kNationalAgreements)
    if (oid == n) return true;
  return false;
}

}  // namespace

std::string UntakenEnvelopeAlgorithm(const Blob* pEncoded, IPKIEnvelopedData* pDecoded) {
  if (pEncoded == nullptr || pEncoded->data == nullptr) return std::string();
  const BYTE* const end = pEncoded->data + pEncoded->length;
  const BYTE* p = pEncoded->data;
  Element info, type, explicitContent, content;
  if (!Next(p, end, kSequence, info)) return std::string();
  p = info.content;
  // Children are bounded by info.end() and not by the buffer's end, so an element that claims to
  // run past its parent fails to parse.
  if (!Next(p, info.end(), kOid, type) || !Next(p, info.end(), kExplicit0, explicitContent)) return std::string();
  const std::string contentType = spkider::OidText(type.content, type.length);
  const bool authenticated = contentType == kAuthEnvelopedData;
  if (!authenticated && contentType != kEnvelopedData) return std::string();
  p = explicitContent.content;
  if (!Next(p, explicitContent.end(), kSequence, content)) return std::string();

  // version, [0] originator info, recipient infos, (auth)encrypted content info.
  p = content.content;
  Element e, recipients, encryptedInfo;
  if (!Next(p, content.end(), kInteger, e)) return std::string();
  // The originator info is optional, so p moves only when the tag matches; otherwise the recipient
  // set is read from the same place.
  if (spkider::Read(p, content.end(), e) && e.tag == kExplicit0) p = e.end();
  if (!Next(p, content.end(), kSet, recipients) || !Next(p, content.end(), kSequence, encryptedInfo))
    return std::string();
  const BYTE* q = encryptedInfo.content;
  Element contentAlgorithm;
  if (!Next(q, encryptedInfo.end(), kOid, e) || !Next(q, encryptedInfo.end(), kSequence, contentAlgorithm))
    return std::string();
  // Only the return code counts and the kind itself is dropped. Without a decoded envelope the
  // cipher cannot be judged, so only the authenticated type is named at this step.
  DWORD dwKind = 0;
  if (authenticated || (pDecoded != nullptr && pDecoded->GetContentEncryptionKind(&dwKind) != 0))
    return Named(AlgorithmOid(contentAlgorithm));

  // Reached when the content cipher gave nothing to report. An unreadable recipient ends the loop,
  // while other recipient kinds and those with no readable algorithm are passed over.
  for (q = recipients.content; q < recipients.end();) {
    Element recipient;
    if (!spkider::Read(q, recipients.end(), recipient)) break;
    q = recipient.end();
    if (recipient.tag != kSequence && recipient.tag != kKeyAgreeRecipient) continue;
    const std::string oid = RecipientAlgorithm(recipient);
    if (oid.empty()) continue;
    // Each kind has its own accepted list. A key-transport entry with 1.2.840.113549.1.1.7 returns
    // "RSAES-OAEP (1.2.840.113549.1.1.7)", while one with PKCS #1 lets the loop go on.
    if (recipient.tag == kSequence ? oid != kRSAPKCS1 : !NationalAgreement(oid)) return Named(oid);
  }
  return std::string();
}
