// CMS messages recognised without knowing their kind in advance: what
// `openssl cms -sign`, `-encrypt` and `-data_create` write (DER, PEM and
// streamed) is recognised as signed, enveloped or data, with its one signer
// or recipient, and opened; two signers or two recipients are refused.

#include <string>

#include "formats/codecs/TextCodecs.h"
#include "formats/testing/SPKIFormatsPeerSuite.h"

namespace {

using spkisigning::AsBlob;
using spkisigning::Bytes;

// Each test has openssl write a message in the folder shared by the suite, reads it back through
// Message, gives the bytes to Detect and opens d.message with UnwrapCAMessage. Each Message call
// overwrites the same message.bin, so a test works on the returned bytes and not on the file.
class MessagesOpenSSL : public spkisigning::PeerSuite<MessagesOpenSSL> {
 public:
  static bool Prepare(const spkisigning::OpenSSLFolder& dir) {
    Bytes content;
    // The byte runs 3, 8, 13 up to 253 at i = 50, then 258 is cut to 2. As 5 is odd, 256 steps
    // give every byte value, zeros and line ends among them, so a text conversion on the way would
    // show in the comparison.
    for (int i = 0; i < 3000; ++i) content.push_back((uint8_t)(i * 5 + 3));
    dir.Write("content.bin", content);
    // The names given here become the file names in the openssl commands of the tests, such as
    // rsa.pem, rsa.key and recip.pem. The subject "Message recip" is searched for again in the
    // enveloped test.
    return spkisigning::MakeOpenSSLSigners(dir, {"rsa", "ec"}) &&
           spkisigning::MakeOpenSSLRecipient(dir, "recip", "/CN=Message recip") &&
           spkisigning::MakeOpenSSLRecipient(dir, "other", "/CN=Message other");
  }

 protected:
  // What openssl wrote, as the DER a peer sends: PEM is read through the
  // library's own Base64 decoder.
  // `recipients` come after the options, as openssl wants them.
  Bytes Message(const std::string& command, const std::string& form, const std::string& recipients = "") {
    // "stream" is no output form of openssl: it means -outform DER together with -stream, which
    // makes openssl write indefinite lengths. Such a message is returned as read, without being
    // turned into strict DER.
    std::string outform = form == "PEM" ? "PEM" : "DER";
    std::string stream = form == "stream" ? " -stream" : "";
    // Failures are reported with EXPECT and not ASSERT, because gtest's ASSERT needs a function
    // that returns nothing and this one returns the bytes.
    EXPECT_TRUE(s_dir->Run(command + stream + " -outform " + outform + " -out message.bin " + recipients)) << command;
    Bytes raw = s_dir->Read("message.bin");
    if (form != "PEM") return raw;
    std::string text(raw.begin(), raw.end()), body;
    size_t at = 0;
    // Walks the text line by line and joins everything between the marker lines into one Base64
    // string without line ends. A last line without a line end is still taken: eol is then npos,
    // the rest of the text is the line, and at jumps to the end.
    while (at < text.size()) {
      size_t eol = text.find('\n', at);
      std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
      if (line.rfind("-----", 0) != 0) body += line;
      at = eol == std::string::npos ? text.size() : eol + 1;
    }
    Blob decoded = {0, nullptr};
    EXPECT_TRUE(Base64DecodeEx(body.data(), body.size(), &decoded, TRUE));
    // The bytes are copied out before the decoder's buffer is given back, so the result has no tie
    // to it.
    Bytes der(decoded.data, decoded.data + decoded.length);
    CodecFreeMemory(decoded.data);
    return der;
  }
  // The 20-byte serial record of a certificate as openssl prints its serial.
  Bytes SerialOf(const std::string& name) {
    // sed and tr leave nothing but the hex digits, which the loop below relies on when it reads
    // them two at a time.
    std::string hex = ovtest::Shell("cd " + s_dir->Dir() + " && openssl x509 -in " + name +
                                    ".pem -noout -serial | sed 's/serial=//' | tr -d '\\n'");
    // Pairs must start on a whole byte: "123" becomes "0123" and is read as 01 23.
    if (hex.size() % 2) hex = "0" + hex;
    Bytes serial(20, 0);
    size_t n = hex.size() / 2;
    EXPECT_LE(n, 20u);
    // The number is set against the right end of the record, with zeros before it. With n = 2 the
    // bytes go to serial[18] and serial[19]. The serial must fit in 20 bytes for this placing.
    for (size_t i = 0; i < n && i < 20; ++i) serial[20 - n + i] = (uint8_t)std::stoi(hex.substr(2 * i, 2), nullptr, 16);
    return serial;
  }

  // The start values 9 and 0xEE are ones no test expects. An output that the call leaves unwritten
  // therefore fails its comparison instead of passing as a correct zero.
  struct Detected {
    BOOL ok = FALSE;
    DWORD senderKind = 9, family = 9, kind = 9;
    ULONGLONG value = 9;
    char name[2048] = {0};
    Bytes serial = Bytes(20, 0xEE);
    PKIRef<IPKICAMessage> message;
  };
  // Some callers pass a temporary for der and go on using d.message afterwards, so the message
  // must not depend on the input bytes once DetectContentType has returned. The two identifier
  // outputs are supplied but not compared.
  void Detect(const Bytes& der, Detected& d) {
    Blob b = AsBlob(der);
    BYTE identifier[80];
    ULONGLONG identifierValue = 9;
    d.ok = F()->DetectContentType(&b, &d.senderKind, &d.value, d.name, d.serial.data(), identifier, &identifierValue,
                                  &d.family, &d.kind, d.message.out());
  }
};

const char* const kForms[] = {"DER", "PEM", "stream"};

TEST_F(MessagesOpenSSL, SignedIsRecognisedWithItsSigner) {
  for (const char* signer : {"rsa", "ec"}) {
    for (const char* form : kForms) {
      SCOPED_TRACE(std::string(signer) + " " + form);
      // -nodetach keeps the content inside the message, without which GetContent below would have
      // nothing to give. -binary stops openssl from converting line ends in the content.
      Bytes der = Message(std::string("openssl cms -sign -binary -nodetach -in content.bin -signer ") + signer +
                              ".pem -inkey " + signer + ".key",
                          form);
      Detected d;
      Detect(der, d);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.kind, 1u);
      EXPECT_EQ(d.senderKind, 1u);
      EXPECT_EQ(d.family, 2u);
      EXPECT_EQ(d.value, 0u);
      EXPECT_NE(std::string(d.name).find("CN="), std::string::npos) << d.name;
      EXPECT_EQ(d.serial, SerialOf(signer));

      // Opened: the inner SignedData with its content.
      DWORD kind = 9;
      PKIRef<IPKIObject> inner;
      // No key or certificate is passed, as nothing is encrypted. The result comes out as the
      // inner object, so the place for plain content, the last argument, may be null here.
      ASSERT_TRUE(F()->UnwrapCAMessage(d.message.get(), nullptr, nullptr, nullptr, nullptr, 0, &kind, nullptr, nullptr,
                                       nullptr, inner.out(), nullptr));
      EXPECT_EQ(kind, 1u);
      PKIRef<IPKISignedData> sd;
      ASSERT_EQ(inner->QueryInterface(PKI_IID_SIGNED_DATA, sd.outVoid()), 0u);
      Blob content = {0, nullptr};
      ASSERT_EQ(sd->GetContent(&content), 0u);
      EXPECT_EQ(m_env.Take(content), m_content);

      // The signer's further value by its issuer and serial; another serial
      // names no signer.
      ULONGLONG value = 9;
      EXPECT_TRUE(F()->GetSignerValueByIssuerAndSerial(sd.get(), d.name, d.serial.data(), &value));
      EXPECT_EQ(value, 0u);
      Bytes wrong = d.serial;
      // Flips the lowest bit of the last byte, so the serial differs by one while the issuer stays
      // the same. A lookup that went by the issuer alone would still find the signer and fail the
      // test.
      wrong[19] ^= 1;
      EXPECT_FALSE(F()->GetSignerValueByIssuerAndSerial(sd.get(), d.name, wrong.data(), &value));
    }
  }
}

TEST_F(MessagesOpenSSL, EnvelopedIsRecognisedAndOpened) {
  auto cert = Cert("recip");
  auto key = Key("recip");
  ASSERT_TRUE(cert && key);
  for (const char* form : kForms) {
    SCOPED_TRACE(form);
    Bytes der = Message("openssl cms -encrypt -binary -aes256 -in content.bin", form, "recip.pem");
    Detected d;
    Detect(der, d);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.kind, 2u);
    EXPECT_EQ(d.senderKind, 1u);
    EXPECT_EQ(d.family, 1u);  // not a DSTU 7624 cipher
    EXPECT_EQ(d.serial, SerialOf("recip"));
    EXPECT_NE(std::string(d.name).find("Message recip"), std::string::npos) << d.name;

    DWORD kind = 9;
    ULONGLONG envelopeValue = 9;
    Blob content = {0, nullptr};
    PKIRef<IPKIObject> inner;
    // Plain content comes out through the last argument and the inner object stays null. Signed
    // data inside an envelope goes the other way, as the next test shows.
    ASSERT_TRUE(F()->UnwrapCAMessage(d.message.get(), key.get(), cert.get(), nullptr, nullptr, 0, &kind,
                                     &envelopeValue, nullptr, nullptr, inner.out(), &content));
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(envelopeValue, 0u);
    EXPECT_FALSE(inner);
    EXPECT_EQ(m_env.Take(content), m_content);
    // Plain content but no place for it: the call fails.
    EXPECT_FALSE(F()->UnwrapCAMessage(d.message.get(), key.get(), cert.get(), nullptr, nullptr, 0, &kind, nullptr,
                                      nullptr, nullptr, nullptr, nullptr));
  }
}

// Signed data inside an envelope (made here, as a CA would): opened, the
// inner SignedData comes out checked with its signer's issuer and serial; a
// detached one, with no content to hand over, is refused.
TEST_F(MessagesOpenSSL, SignedInsideAnEnvelopeComesOutDecoded) {
  auto signerCert = Cert("rsa");
  auto signerKey = Key("rsa");
  auto cert = Cert("recip");
  auto key = Key("recip");
  ASSERT_TRUE(signerCert && signerKey && cert && key);
  // The two rounds differ only in whether the signed data holds its content. Both envelopes are
  // recognised alike, since the inner form can't be seen until the envelope is opened.
  for (BOOL detached : {FALSE, TRUE}) {
    SCOPED_TRACE(detached ? "detached" : "attached");
    Blob c = AsBlob(m_content);
    PKIRef<IPKISignedData> sd;
    ASSERT_TRUE(F()->CreateSignedDataForDataRSA(&c, 0, nullptr, detached, signerKey.get(), signerCert.get(),
                                                sd.out()));
    // The signer's certificate has to be added before the encoding below, or the raw bytes would
    // not carry it. UnwrapCAMessage is later given the recipient's certificate only, not the
    // signer's.
    ASSERT_EQ(sd->AddCertificate(signerCert.get()), 0u);
    Blob raw = {0, nullptr};
    ASSERT_TRUE(F()->EncodeSignedDataRawRSA(sd.get(), signerKey.get(), signerCert.get(), &raw));
    Bytes inner = m_env.Take(raw);
    PKIRef<IPKIEnvelopedData> ed;
    Blob in = AsBlob(inner);
    ASSERT_TRUE(F()->EnvelopDataRSA(PKI_CIPHER_AES256, &in, TRUE, ed.out()));
    // The recipient is added between making the envelope and encoding it. There is just one,
    // because a message with two is refused by DetectContentType.
    ASSERT_TRUE(F()->AddRecipientForLinkedCertificate(ed.get(), cert.get(), 1));
    Blob out = {0, nullptr};
    ASSERT_TRUE(F()->EncodeEnvelopedData(ed.get(), &out));
    Detected d;
    Detect(m_env.Take(out), d);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.kind, 2u);

    DWORD kind = 9;
    char issuer[2048] = {0};
    Bytes serial(20, 0xEE);
    PKIRef<IPKIObject> opened;
    BOOL ok = F()->UnwrapCAMessage(d.message.get(), key.get(), cert.get(), nullptr, nullptr, 0, &kind, nullptr, issuer,
                                   serial.data(), opened.out(), nullptr);
    if (detached) {
      EXPECT_FALSE(ok);
      EXPECT_FALSE(opened);
      continue;
    }
    ASSERT_TRUE(ok);
    // The kind stays 2 after opening, as it tells of the outer message. That signed data was
    // inside is told by the object in opened.
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(serial, SerialOf("rsa"));
    EXPECT_NE(std::string(issuer).find("CN="), std::string::npos);
    PKIRef<IPKISignedData> back;
    ASSERT_EQ(opened->QueryInterface(PKI_IID_SIGNED_DATA, back.outVoid()), 0u);
    Blob content = {0, nullptr};
    ASSERT_EQ(back->GetContent(&content), 0u);
    EXPECT_EQ(m_env.Take(content), m_content);
  }
}

TEST_F(MessagesOpenSSL, DataIsRecognisedAsKindZero) {
  Bytes der = Message("openssl cms -data_create -binary -in content.bin", "DER");
  Detected d;
  Detect(der, d);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.kind, 0u);
  EXPECT_EQ(d.senderKind, 0u);
  EXPECT_EQ(d.family, 0u);
  PKIRef<IPKIDataContent> data;
  // The data object can be taken straight from the recognised message, without unwrapping it
  // first.
  ASSERT_EQ(d.message->GetMessageObject(PKI_IID_DATA_CONTENT, data.outVoid()), 0u);
  Blob held = {0, nullptr};
  ASSERT_EQ(data->GetData(&held), 0u);
  EXPECT_EQ(m_env.Take(held), m_content);
  DWORD kind = 9;
  // For plain data a caller may ask for the kind alone. All other outputs are null and the call
  // succeeds, unlike for an envelope with plain content.
  EXPECT_TRUE(F()->UnwrapCAMessage(d.message.get(), nullptr, nullptr, nullptr, nullptr, 0, &kind, nullptr, nullptr,
                                   nullptr, nullptr, nullptr));
  EXPECT_EQ(kind, 0u);
}

// The openssl cases are real CMS messages, so they are refused for what they hold and not for
// broken encoding.
TEST_F(MessagesOpenSSL, RefusedMessages) {
  struct Case {
    const char* what;
    std::string command, recipients;
  };
  const Case cases[] = {
      {"two signers", "openssl cms -sign -binary -nodetach -in content.bin -signer rsa.pem -inkey rsa.key -signer "
                      "ec.pem -inkey ec.key", ""},
      {"two recipients", "openssl cms -encrypt -binary -aes128 -in content.bin", "recip.pem other.pem"},
      {"digested data", "openssl cms -digest_create -binary -in content.bin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes der = Message(c.command, "DER", c.recipients);
    // An empty input could be refused as well, and the case would then pass without testing the
    // message it names.
    ASSERT_FALSE(der.empty());
    Detected d;
    Detect(der, d);
    EXPECT_FALSE(d.ok);
    EXPECT_FALSE(d.message);
  }
  Detected d;
  // These bytes are well-formed DER, a SEQUENCE of three bytes that holds INTEGER 0, but no
  // content type stands where a CMS message has one.
  Detect(Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, d);
  EXPECT_FALSE(d.ok);
}

}  // namespace
