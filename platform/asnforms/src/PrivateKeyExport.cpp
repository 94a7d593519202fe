// A key of the object written out as PKCS #8, for the containers that carry
// keys in that form. Every intermediate copy of a secret is wiped.

#include <cstring>

#include "KeyInfo.h"
#include "SecureWipe.h"
#include "PrivateKey.h"
#include "algointl/IntlRecords.h"

namespace asn {

namespace {

using der::Bytes;

// Wipes the bytes it holds when it goes.
struct Scratch {
  Bytes b;
  ~Scratch() {
    if (!b.empty()) ov::SecureWipe(b.data(), b.size());
  }
};

// One field of algointl's RSA record (word count, then the number in word
// form) as the content of an INTEGER. An empty field is 0: the private
// numbers of a key that stays on its device are absent.
bool FieldInteger(const uint8_t* field, Scratch& out) {
  uint32_t words = (uint32_t)field[0] | ((uint32_t)field[1] << 8) | ((uint32_t)field[2] << 16) |
                   ((uint32_t)field[3] << 24);
  if (words == 0) {
    out.b = der::EncodeInteger(0);
    return true;
  }
  if (words > INTL_RSA_FIELD_MAX_WORDS) return false;
  Scratch be;
  be.b.resize(words * 4);
  for (uint32_t w = 0; w < words; ++w)
    for (int k = 0; k < 4; ++k) be.b[w * 4 + k] = field[4 + w * 4 + (3 - k)];
  size_t skip = 0;
  while (skip + 1 < be.b.size() && be.b[skip] == 0) ++skip;
  Scratch content;
  if (be.b[skip] & 0x80) content.b.push_back(0);
  content.b.insert(content.b.end(), be.b.begin() + (long)skip, be.b.end());
  out.b = der::Encode(der::Universal(der::kInteger), content.b);
  return true;
}

}  // namespace

DWORD PrivateKey::EncodePrivateKeyInfo(DWORD kind, SecretBytes& out) const {
  return Guarded([&]() -> DWORD {
    Scratch key;
    Bytes algorithm;
    if (kind == PKI_KEY_NATIONAL) return EncodeNationalInfo(out);
    if (kind == PKI_KEY_RSA) {
      if (m_rsa.Size() != INTL_RSA_PRIVATE_KEY_SIZE) return PKI_E_ABSENT;
      Scratch fields[9];
      fields[0].b = der::EncodeInteger(0);
      // The public numbers are always there.
      if (intl::ReadU32(m_rsa.Data()) == 0 || intl::ReadU32(m_rsa.Data() + INTL_RSA_FIELD_SIZE) == 0)
        return PKI_E_BAD_ENCODING;
      for (int i = 0; i < 8; ++i)
        if (!FieldInteger(m_rsa.Data() + i * INTL_RSA_FIELD_SIZE, fields[i + 1])) return PKI_E_BAD_ENCODING;
      std::vector<Bytes> parts;
      for (auto& f : fields) parts.push_back(f.b);
      key.b = der::EncodeSequence(parts);
      for (auto& p : parts) ov::SecureWipe(p.data(), p.size());
      algorithm = der::EncodeSequence({der::EncodeOidElement(oids::kRsaEncryption), der::EncodeNull()});
    } else if (kind == PKI_KEY_ECDSA) {
      if (m_ecdsa.Empty()) return PKI_E_ABSENT;
      const char* curve = EcCurveOidOfDomain(m_domain);
      if (!curve) return PKI_E_NOT_SUPPORTED;
      IntlECDSAParameters d;
      memcpy(&d, m_domain, sizeof d);
      size_t width = (intl::ECFieldBits(d) + 7) / 8;
      if (m_ecdsa.Size() > width) return PKI_E_BAD_ENCODING;
      // ECPrivateKey's value is the order's width, with leading zeros.
      Scratch value;
      value.b.assign(width - m_ecdsa.Size(), 0);
      value.b.insert(value.b.end(), m_ecdsa.Data(), m_ecdsa.Data() + m_ecdsa.Size());
      Scratch octets;
      octets.b = der::EncodeOctetString(value.b);
      std::vector<Bytes> parts{der::EncodeInteger(1), octets.b};
      if (!m_ecdsaPublic.empty())
        parts.push_back(der::Encode(der::Context(1, true),
                                    der::EncodeBitString(m_ecdsaPublic.data(), m_ecdsaPublic.size(), 0)));
      key.b = der::EncodeSequence(parts);
      ov::SecureWipe(parts[1].data(), parts[1].size());
      algorithm = der::EncodeSequence({der::EncodeOidElement(oids::kEcPublicKey), der::EncodeOidElement(curve)});
    } else {
      return PKI_E_NOT_SUPPORTED;
    }
    Scratch octets;
    octets.b = der::EncodeOctetString(key.b);
    Scratch info;
    info.b = der::EncodeSequence({der::EncodeInteger(0), algorithm, octets.b});
    out.Assign(info.b.data(), info.b.size());
    return PKI_OK;
  });
}

}  // namespace asn
