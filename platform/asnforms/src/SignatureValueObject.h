/*
 * Keeps one signature value together with the form it was set or decoded in. The bit-string
 * setters and getters all pass their own Form to SetBits and GetBits, so one shared pair of fields
 * serves both forms and a getter can tell its form from another.
 */
#pragma once
// One raw signature over data in its national, RSA or ECDSA form
// (IPKISignatureValue).

#include "Object.h"
#include "der/Der.h"

namespace asn {

class SignatureValueObject final : public RefCounted<IPKISignatureValue> {
 public:
  static constexpr size_t kECDSARecordSize = 152;

  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD SetNationalValue(const BYTE* value, DWORD bits) override { return SetBits(Form::National, value, bits); }
  DWORD GetNationalValue(BYTE* value, DWORD* length, DWORD* bits) override {
    return GetBits(Form::National, value, length, bits);
  }
  DWORD SetRSAValue(const BYTE* value, DWORD bits) override { return SetBits(Form::RSA, value, bits); }
  DWORD GetRSAValue(BYTE* value, DWORD* length, DWORD* bits) override { return GetBits(Form::RSA, value, length, bits); }
  DWORD SetECDSAValue(const BYTE record[152]) override;
  DWORD GetECDSAValue(BYTE record[152]) override;

 private:
  // The CHOICE alternatives, numbered by their context tags.
  enum class Form { None = -1, National = 0, RSA = 1, ECDSA = 2 };
  DWORD SetBits(Form form, const BYTE* value, DWORD bits);
  DWORD GetBits(Form form, BYTE* value, DWORD* length, DWORD* bits);
  DWORD Held(Form form) const;

  // None means nothing was set or decoded yet; getters then report PKI_E_EMPTY, not PKI_E_ABSENT
  // as for another form.
  Form m_form = Form::None;
  der::Bytes m_value;
  DWORD m_bits = 0;
};

}  // namespace asn
