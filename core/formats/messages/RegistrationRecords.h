#ifndef OVSIGN_FORMATS_MESSAGES_REGISTRATIONRECORDS_H
#define OVSIGN_FORMATS_MESSAGES_REGISTRATIONRECORDS_H

// The two binary records exchanged with the certification authority: the
// registration data record (what to issue) and the CA response container
// (what was issued). Plain functions over bytes, so that the fuzz programs
// build them without the adapter around them. All words are u32
// little-endian; every (offset, length) pair is checked in 64-bit arithmetic.

#include <cstddef>
#include <cstdint>

namespace ovreg {

// ---- registration data record ----------------------------------------------

constexpr uint32_t kRegistrationMinSize = 180;
constexpr uint32_t kParamsRecordCapacity = 2827;  // the largest parameters record

// Header size of a version (1..7), 0 for another version.
uint32_t RegistrationHeaderSize(uint32_t version);

// A text argument: null or empty is absent. A counted text (the QC texts)
// gives its length; otherwise the zero byte ends it.
struct TextArg {
  const char* text = nullptr;
  uint64_t length = 0;  // counted texts only; 0 with text set: zero-ended
  bool counted = false;
};

struct SpanArg {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
};

struct RegistrationInput {
  const uint8_t* params = nullptr;  // 2827-byte buffer, version word at 1830
  const uint8_t* times[4] = {};     // 16-byte system-time records
  SpanArg extKeyUsages;
  uint32_t subjType = 0, subjSubType = 0;
  TextArg signCRL1, signCRL2, rsaCRL1, rsaCRL2, ecdsaCRL1, ecdsaCRL2, ocsp, tsp;
  SpanArg signRequest, agreementRequest, rsaRequest, ecdsaRequest;
  uint32_t isLimitValueAvailable = 0, limitValue = 0;
  const char* currency = nullptr;
  uint32_t signKeyForAgreement = 0;
  TextArg extraText;
  uint32_t rsaKeyUsageFlags = 0, ecdsaKeyUsageFlags = 0;
  uint32_t issueMarksPresent = 0, qualifiedMark = 0, qscdMark = 0, semanticsMark = 0;
  uint32_t orgIdMarkPresent = 0, orgIdMark = 0;
  TextArg qcType, organizationIdentifier, qcText1, qcText2;
};

// The version the writer chooses for these inputs (2..7).
uint32_t ChooseRegistrationVersion(const RegistrationInput& in);

// Size of the record for these inputs; false when the parameters record has
// an unknown version, the currency does not fit or the size passes 32 bits.
bool RegistrationRecordSize(const RegistrationInput& in, uint64_t* size);
// Writes the record into `out` of exactly RegistrationRecordSize bytes.
bool WriteRegistrationRecord(const RegistrationInput& in, uint8_t* out, uint64_t size);

// A record that passed the checks: the version, and every field of that
// version lies inside the blob.
struct RegistrationView {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint32_t version = 0;
  uint32_t Word(uint32_t offset) const;
};
bool CheckRegistrationRecord(const uint8_t* data, uint64_t size, RegistrationView* view);

// One present request of a checked record, by index among the present ones.
struct RegistrationRequest {
  const uint8_t* request = nullptr;
  uint64_t requestLength = 0;
  uint32_t keyKind = 0;    // 1, 2 or 4
  uint32_t slot = 0;       // 0 signing, 1 key agreement, 2 RSA, 3 ECDSA
  const char* crl1 = nullptr;  // zero-ended inside the record, or null
  const char* crl2 = nullptr;
};
bool FindRegistrationRequest(const RegistrationView& view, uint32_t index, RegistrationRequest* out);

// The embedded parameters record copied into a zeroed 2827-byte buffer
// (version word at 1830 set to 1 for version 1); false when absent or when
// its length and version word disagree.
bool CopyRegistrationParams(const RegistrationView& view, uint8_t* out);
// The extended-key-usage list inside the record, null when absent.
const uint8_t* RegistrationExtKeyUsages(const RegistrationView& view);

// What the issuing side reads of a checked record besides its requests:
// each text is null when absent (it ends with its zero inside the record),
// and each field only from the version that has it.
struct RegistrationIssueTerms {
  uint64_t paramsLength = 0;
  uint64_t extKeyUsagesLength = 0;
  const char* ocsp = nullptr;
  const char* tsp = nullptr;
  uint32_t limitAvailable = 0, limitValue = 0;
  char currency[4] = {};
  uint32_t marksPresent = 0, qualifiedMark = 0, qscdMark = 0, semanticsMark = 0;
  const char* qcType = nullptr;
  // The three travel together: all set or all null.
  const char* organizationIdentifier = nullptr;
  const char* qcText1 = nullptr;
  const char* qcText2 = nullptr;
  uint64_t qcText1Length = 0, qcText2Length = 0;
  uint32_t orgIdMarkPresent = 0, orgIdMark = 0;
};
void ReadRegistrationIssueTerms(const RegistrationView& view, RegistrationIssueTerms* out);

// ---- CA response container -------------------------------------------------

constexpr uint32_t kCAResponseMinSize = 40;

uint32_t CAResponseHeaderSize(uint32_t version);
// Version 1..7 and a header of that version inside the container.
bool CheckCAResponseHeader(const uint8_t* data, uint64_t size);
// The header checks, the sections (sum and each) inside and status 0.
bool CheckCAResponseReadable(const uint8_t* data, uint64_t size);
// The section a key kind and key-usage mask select, or -1.
int CAResponseSectionFor(const uint8_t* data, uint32_t keyKind, uint32_t mask);
void WriteCAResponseHeader(uint8_t* data, uint32_t version);
bool AddCAResponseSection(uint8_t* data, uint64_t size, uint32_t keyKind, uint32_t mask, const uint8_t* cert,
                          uint64_t certLength);
struct CAResponseSection {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  uint32_t keyKind = 0;
  uint32_t mask = 0;
};
bool GetCAResponseSection(const uint8_t* data, uint64_t size, uint32_t index, CAResponseSection* out);
bool GetCAResponseSectionOfKind(const uint8_t* data, uint64_t size, uint32_t keyKind, uint32_t mask,
                                CAResponseSection* out);

uint32_t ReadU32(const uint8_t* p);
void WriteU32(uint8_t* p, uint32_t v);

}  // namespace ovreg

#endif
