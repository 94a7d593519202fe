#pragma once
// Distinguished names: the DER form, the text form and the ten-part record.
//
// Text form: the relative names in their encoded order, joined by ", ";
// the values of a multi-valued one joined by " + "; each value as
// "TYPE=value" with the short type names below (a dotted OID otherwise) and
// the escapes of RFC 4514. A value that is not a string is "#" and the hex
// of its encoding.

#include <string>
#include <vector>

#include "Object.h"
#include "Text.h"
#include "der/Der.h"

namespace asn {

struct NameAttribute {
  std::string oid;
  der::Bytes value;  // the whole value element (tag, length, content)
};

class NameValue {
 public:
  bool Decode(der::Reader& r);
  bool Decode(const uint8_t* p, size_t n);
  der::Bytes Encode() const;
  // The encoding with every string value rewritten: form 1 as UTF8String,
  // form 0 as PrintableString where its characters allow, else UTF8String.
  der::Bytes EncodeStringsAs(int form) const;
  // A name of one single-valued relative name per attribute, in order.
  void Append(const std::string& oid, const der::Bytes& value);
  WString Text() const;
  // The text form with `separator` between relative names and `prefix`
  // before the dotted OID of a type without a short name.
  WString Text(const WString& prefix, const WString& separator) const;
  bool ParseText(const WString& text);
  size_t AttributeCount() const;
  // The index-th value of type `oid`.
  bool Find(const std::string& oid, size_t index, WString& value) const;
  // Replaces the index-th value of type `oid`, or appends one relative name
  // when exactly `index` values exist; false past that.
  bool Set(const std::string& oid, size_t index, const der::Bytes& value);
  bool Empty() const { return m_rdns.empty(); }

 private:
  std::vector<std::vector<NameAttribute>> m_rdns;
};

// NameTextOfDer is the text form of an encoded name (NameValue's Text), or
// false when the bytes are no name. The texts of the last few encodings
// asked for are kept: a signer's issuer is read several times per signature.
bool NameTextOfDer(const der::Bytes& der, WString& text);

// The text of a string value; false for other types.
bool StringValue(const der::Bytes& value, WString& text);
// The text of one attribute value ("#" and hex for a value that is not a string).
WString AttributeValueText(const der::Bytes& value);
// The short type name of an attribute OID, or the OID itself.
std::string AttributeTypeName(const std::string& oid);
// The OID of a type name of the text form ("CN", "2.5.4.3", "OID.2.5.4.3").
bool AttributeTypeOid(const std::string& name, std::string& oid);
// Escapes a value for the text form.
WString EscapeValue(const WString& v);

// The value element written for a text value of an attribute type.
der::Bytes NameValueFor(const std::string& oid, const WString& value);

// The ten name parts, in their fixed order.
DWORD SplitNameParts(LPCWSTR text, PKINameParts* parts);
DWORD ComposeNameParts(const PKINameParts* parts, WString& text);

class Name : public RefCounted<IPKIName2> {
 public:
  Name() = default;
  explicit Name(const NameValue& v) : m_value(v), m_set(true) {}
  // The value of a name made by this library; null for a foreign object.
  static const NameValue* ValueOf(IPKIName* name);

  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetText(LPWSTR text, DWORD* chars) override;
  DWORD SetText(LPCWSTR text) override;
  DWORD GetAttributeCount(DWORD* count) override;
  DWORD FindAttribute(LPCSTR oid, DWORD index, LPWSTR value, DWORD* chars) override;
  DWORD SetAttribute(LPCSTR oid, DWORD index, LPCWSTR value) override;
  DWORD SetAttributeUTF8(LPCSTR oid, LPCWSTR value) override;
  DWORD FormatText(LPWSTR text, DWORD* chars, LPCWSTR prefix, LPCWSTR separator) override;

 private:
  NameValue m_value;
  bool m_set = false;
};

}  // namespace asn
