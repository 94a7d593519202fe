// The position of every operation in its interface is the number the
// operation list gives it (the Itanium C++ ABI stores a virtual member
// pointer as 1 + its byte offset in the virtual table).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "asnforms/PKIFormats.h"

namespace {

template <class M>
long Slot(M member) {
  static_assert(sizeof(M) == 2 * sizeof(ptrdiff_t), "Itanium member pointer");
  ptrdiff_t words[2];
  memcpy(words, &member, sizeof words);
  if (!(words[0] & 1)) return -1;  // not virtual
  return (long)((words[0] - 1) / (ptrdiff_t)sizeof(void*));
}

TEST(OperationTable, EveryNumberIsItsSlot) {
  int checked = 0;
#define PKI_IFACE_BEGIN(Name, Base, first, iid)
#define PKI_OP(Name, op, Ret, Method, Params) \
  ++checked;                              \
  EXPECT_EQ(Slot(&Name::Method), op) << #Name "::" #Method;
#define PKI_RESERVED(Name, op) \
  ++checked;               \
  EXPECT_EQ(Slot(&Name::FreeSlot##op), op) << #Name " free slot";
#define PKI_IFACE_END(Name)
#include "asnforms/PKIInterfaces.def"
#undef PKI_IFACE_BEGIN
#undef PKI_OP
#undef PKI_RESERVED
#undef PKI_IFACE_END
  EXPECT_GT(checked, 150);
}

TEST(OperationTable, NumbersTheCallersUse) {
  // A few positions the callers hard-wire, as a second look at the list.
  EXPECT_EQ(Slot(&IPKIFormatsLibrary::AllocBlob), 6);
  EXPECT_EQ(Slot(&IPKIFormatsLibrary::WideToMultiByte), 9);
  EXPECT_EQ(Slot(&IPKIFormatsLibrary::CreateInstance), 10);
  EXPECT_EQ(Slot(&IPKIFormatsLibrary::ECDSAKeyIdentifier), 28);
  EXPECT_EQ(Slot(&IPKICertificate::Encode), 3);
  EXPECT_EQ(Slot(&IPKICertificate::GetPublicKeyKind), 23);
  EXPECT_EQ(Slot(&IPKICertificate::GetKeyUsage), 83);
  EXPECT_EQ(Slot(&IPKICertificate::GetSubjectKeyIdentifier), 95);
  EXPECT_EQ(Slot(&IPKICertificate2::GetECDSAPublicKey), 106);
  EXPECT_EQ(Slot(&IPKICertificate2::GetECDSACertificate), 112);
  EXPECT_EQ(Slot(&IPKIBasicConstraints::GetPathLength), 5);
  EXPECT_EQ(Slot(&IPKIQCStatements::GetLimit), 8);
  EXPECT_EQ(Slot(&IPKICertificate::VerifyNational), 6);
  EXPECT_EQ(Slot(&IPKICertificate::VerifyRSA), 46);
  EXPECT_EQ(Slot(&IPKICertificate3::GetHashAlgorithm), 114);
  EXPECT_EQ(Slot(&IPKIFormatsLibrary::HashNameGOST), 15);
  EXPECT_EQ(Slot(&IPKIFormatsLibrary::MakeKeyData), 18);
  EXPECT_EQ(Slot(&IPKIFormatsLibrary::MakeName), 35);
  EXPECT_EQ(Slot(&IPKIFormatsLibrary::HashNameObjectDSTU7564), 40);
}

// The private key's own operations and those of its second interface do not
// share numbers: the second interface continues after the first.
TEST(OperationTable, PrivateKeyNumbers) {
  EXPECT_EQ(Slot(&IPKIPrivateKey::GetParameters), 6);
  EXPECT_EQ(Slot(&IPKIPrivateKey::GetNationalKey), 7);
  EXPECT_EQ(Slot(&IPKIPrivateKey::AddParameters), 8);
  EXPECT_EQ(Slot(&IPKIPrivateKey::GetRSAKey), 9);
  EXPECT_EQ(Slot(&IPKIPrivateKey::SetRSAKey), 10);
  EXPECT_EQ(Slot(&IPKIPrivateKey::SetKeyData), 12);
  EXPECT_EQ(Slot(&IPKIPrivateKey::AddKeyAgreementParameters), 26);
  EXPECT_EQ(Slot(&IPKIPrivateKey::SetKeyAgreementParameters), 29);
  EXPECT_EQ(Slot(&IPKIPrivateKey::SetKeyAgreementKeyData), 32);
  EXPECT_EQ(Slot(&IPKIPrivateKey::SetPublicKeyInfoData), 40);
  EXPECT_EQ(Slot(&IPKIPrivateKey2::GetKeyFlags), 41);
  EXPECT_EQ(Slot(&IPKIPrivateKey2::GetECDSAKey), 53);
  EXPECT_EQ(Slot(&IPKIKeyParameters::SetParameters), 7);
  EXPECT_EQ(Slot(&IPKIKeyParameters::SetKeyAgreementParameters), 4);
  EXPECT_EQ(Slot(&IPKIKeyIdentifier::Decode), 4);
  EXPECT_EQ(Slot(&IPKIKeyIdentifier::SetValue20), 6);
}

}  // namespace
