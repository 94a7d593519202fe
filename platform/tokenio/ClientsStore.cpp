/*
 * Keeps a device's client list as one encoded record and passes labeled data on to the device
 * type's storage. Each list operation loads and decodes the whole record, and those that change it
 * edit the vector and write the whole record back, so no list is cached between calls. The
 * operations run as lambdas given to Run and ask DeviceOpen first; names, fields and labels are
 * checked before storage is touched. The BOOL methods turn every result but KM_OK into FALSE.
 */
#include "ClientsStore.h"

#include <cstring>

namespace tokenio {

namespace {

const uint8_t kMagic[4] = {'O', 'V', 'C', 'L'};
// Each text limit is one less than the matching room below, so an accepted text fits the caller's
// buffer with its terminator: 63 + 1 = 64 and 31 + 1 = 32. Change them in pairs.
const size_t kTextLimit = 63;
const size_t kSecondLimit = 31;
const size_t kLabelLimit = 64;
// The room of the callers' buffers: 64 bytes for the first and third
// texts, 32 for the second.
const size_t kTextRoom = 64;
const size_t kSecondRoom = 32;

// strnlen looks at no more than limit + 1 bytes, enough to tell the cases apart: with a limit of
// 63, length 63 passes and 64 fails.
bool Text(const char* psz, size_t limit) {
  return psz != nullptr && psz[0] != '\0' && strnlen(psz, limit + 1) <= limit;
}

bool Fields(const char* pszFirst, const char* pszSecond, DWORD dwKind, const char* pszThird) {
  return Text(pszFirst, kTextLimit) && Text(pszSecond, kSecondLimit) && dwKind >= 1 && dwKind <= 3 &&
         Text(pszThird, kTextLimit);
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& out, const std::string& s) {
  out.push_back(static_cast<uint8_t>(s.size()));
  out.push_back(static_cast<uint8_t>(s.size() >> 8));
  out.insert(out.end(), s.begin(), s.end());
}

// room must be at least 1. A text that does not fit is cut to room - 1 bytes, which leaves space
// for the terminator; a null pszOut skips the text.
void CopyOut(const std::string& s, char* pszOut, size_t room) {
  if (pszOut == nullptr) return;
  const size_t n = s.size() < room ? s.size() : room - 1;
  memcpy(pszOut, s.data(), n);
  pszOut[n] = '\0';
}

// m_at never passes m_n: each read compares the size it needs with m_n - m_at before it advances,
// so the subtraction cannot wrap. After a failed read the position may lie inside a field, so the
// caller has to stop. The bytes are borrowed and must outlive the reader.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  bool U32(uint32_t& v) {
    if (m_n - m_at < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(m_p[m_at + i]) << (8 * i);
    m_at += 4;
    return true;
  }
  bool Text(std::string& s, size_t limit) {
    if (m_n - m_at < 2) return false;
    const size_t n = m_p[m_at] | (static_cast<size_t>(m_p[m_at + 1]) << 8);
    m_at += 2;
    if (n == 0 || n > limit || m_n - m_at < n) return false;
    s.assign(reinterpret_cast<const char*>(m_p + m_at), n);
    m_at += n;
    // An inner NUL is refused because the texts are handed out as C strings and would end there.
    return s.find('\0') == std::string::npos;
  }
  bool AtEnd() const { return m_at == m_n; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_at = 0;
};

}  // namespace

// The header takes 12 bytes. One client with texts of 3, 1 and 2 bytes adds 4 + (2 + 3) + (2 + 1)
// + (2 + 2) = 16, which makes 28.
std::vector<uint8_t> ClientsStore::Encode(const std::vector<Client>& clients) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  Put32(out, 1);
  Put32(out, static_cast<uint32_t>(clients.size()));
  for (const Client& c : clients) {
    Put32(out, c.kind);
    PutText(out, c.first);
    PutText(out, c.second);
    PutText(out, c.third);
  }
  return out;
}

bool ClientsStore::Decode(const uint8_t* p, size_t n, std::vector<Client>& clients) {
  clients.clear();
  if (p == nullptr || n < 12 || memcmp(p, kMagic, 4) != 0) return false;
  Reader r(p + 4, n - 4);
  uint32_t version = 0, count = 0;
  if (!r.U32(version) || version != 1 || !r.U32(count)) return false;
  // count comes from the record, so no memory is reserved by it; a count too large for the data
  // ends at the first failed read. Clients decoded before a failure stay in the vector.
  for (uint32_t i = 0; i < count; ++i) {
    Client c;
    uint32_t kind = 0;
    if (!r.U32(kind) || kind < 1 || kind > 3 || !r.Text(c.first, kTextLimit) || !r.Text(c.second, kSecondLimit) ||
        !r.Text(c.third, kTextLimit))
      return false;
    c.kind = kind;
    clients.push_back(std::move(c));
  }
  return r.AtEnd();
}

bool ClientsStore::LabelAllowed(const std::string& label) const {
  return !label.empty() && label.size() <= kLabelLimit;
}

DWORD ClientsStore::Load(std::vector<Client>& clients) {
  clients.clear();
  ov::SecureBytes data;
  DWORD result = ReadClientList(data);
  // A device with no list yet counts as having an empty one, so the first AddClient can create the
  // record.
  if (result == KM_E_NO_DATA) return KM_OK;
  if (result != KM_OK) return result;
  return Decode(data.data(), data.size(), clients) ? KM_OK : KM_E_CORRUPT;
}

DWORD ClientsStore::Store(const std::vector<Client>& clients) {
  const std::vector<uint8_t> data = Encode(clients);
  return WriteClientList(data.data(), data.size());
}

// The list is loaded anew on each call, so an index holds only until the list changes. With three
// clients, 0 to 2 give a client and 3 returns 1.
DWORD ClientsStore::EnumClients(DWORD dwIndex, char* pszFirst, char* pszSecond, DWORD* pdwKind, char* pszThird,
                                DWORD dwLast) {
  (void)dwLast;
  return Run([&]() -> DWORD {
    if (!DeviceOpen()) return KM_E_NOT_OPEN;
    std::vector<Client> clients;
    DWORD result = Load(clients);
    if (result != KM_OK) return result;
    if (dwIndex >= clients.size()) return 1;
    const Client& c = clients[dwIndex];
    CopyOut(c.first, pszFirst, kTextRoom);
    CopyOut(c.second, pszSecond, kSecondRoom);
    CopyOut(c.third, pszThird, kTextRoom);
    if (pdwKind != nullptr) *pdwKind = c.kind;
    return KM_OK;
  });
}

BOOL ClientsStore::AddClient(const char* pszFirst, const char* pszSecond, DWORD dwKind, const char* pszThird,
                             DWORD dwLast) {
  (void)dwLast;
  return Run([&]() -> DWORD {
           if (!DeviceOpen()) return KM_E_NOT_OPEN;
           if (!Fields(pszFirst, pszSecond, dwKind, pszThird)) return KM_E_BAD_PARAMETER;
           std::vector<Client> clients;
           DWORD result = Load(clients);
           if (result != KM_OK) return result;
           for (const Client& c : clients)
             if (c.first == pszFirst) return KM_E_BAD_PARAMETER;
           // The values follow the order of Client's fields, where kind comes last, unlike the
           // parameters.
           clients.push_back({pszFirst, pszSecond, pszThird, dwKind});
           return Store(clients);
         }) == KM_OK;
}

BOOL ClientsStore::ChangeClient(const char* pszName, const char* pszFirst, const char* pszSecond, DWORD dwKind,
                                const char* pszThird, DWORD dwLast) {
  (void)dwLast;
  return Run([&]() -> DWORD {
           if (!DeviceOpen()) return KM_E_NOT_OPEN;
           if (!Text(pszName, kTextLimit) || !Fields(pszFirst, pszSecond, dwKind, pszThird))
             return KM_E_BAD_PARAMETER;
           std::vector<Client> clients;
           DWORD result = Load(clients);
           if (result != KM_OK) return result;
           Client* pFound = nullptr;
           // The loop does not stop at the match, since a later client may hold the new name. With
           // clients a and b, renaming a to b is refused, while keeping the name a passes because
           // the old name is tested first.
           for (Client& c : clients) {
             if (c.first == pszName) pFound = &c;
             else if (c.first == pszFirst) return KM_E_BAD_PARAMETER;  // the new name is another's
           }
           if (pFound == nullptr) return KM_E_NO_DATA;
           *pFound = {pszFirst, pszSecond, pszThird, dwKind};
           return Store(clients);
         }) == KM_OK;
}

BOOL ClientsStore::RemoveClient(const char* pszName) {
  return Run([&]() -> DWORD {
           if (!DeviceOpen()) return KM_E_NOT_OPEN;
           if (!Text(pszName, kTextLimit)) return KM_E_BAD_PARAMETER;
           std::vector<Client> clients;
           DWORD result = Load(clients);
           if (result != KM_OK) return result;
           for (size_t i = 0; i < clients.size(); ++i)
             if (clients[i].first == pszName) {
               // Returning right after the erase ends the loop before it meets the shifted
               // elements. Removing the last client stores a 12-byte record with count 0.
               clients.erase(clients.begin() + static_cast<long>(i));
               return Store(clients);
             }
           return KM_E_NO_DATA;
         }) == KM_OK;
}

BOOL ClientsStore::ReadLabeledData(const char* pszLabel, BYTE* pBuffer, DWORD* pdwLength) {
  return Run([&]() -> DWORD {
           if (!DeviceOpen()) return KM_E_NOT_OPEN;
           // The null test must come before LabelAllowed, whose std::string parameter cannot be
           // built from a null pointer.
           if (pszLabel == nullptr || pdwLength == nullptr || !LabelAllowed(pszLabel)) return KM_E_BAD_PARAMETER;
           ov::SecureBytes data;
           DWORD result = ReadLabeled(pszLabel, data);
           if (result != KM_OK) return result;
           return HandOut(data.data(), data.size(), pBuffer, pdwLength);
         }) == KM_OK;
}

BOOL ClientsStore::WriteLabeledData(const char* pszLabel, const BYTE* pData, DWORD dwLength) {
  return Run([&]() -> DWORD {
           if (!DeviceOpen()) return KM_E_NOT_OPEN;
           // Empty data is refused, so a label's data is removed through RemoveLabeledData and not
           // by writing zero bytes.
           if (pszLabel == nullptr || !LabelAllowed(pszLabel) || pData == nullptr || dwLength == 0)
             return KM_E_BAD_PARAMETER;
           return WriteLabeled(pszLabel, pData, dwLength);
         }) == KM_OK;
}

BOOL ClientsStore::RemoveLabeledData(const char* pszLabel) {
  return Run([&]() -> DWORD {
           if (!DeviceOpen()) return KM_E_NOT_OPEN;
           if (pszLabel == nullptr || !LabelAllowed(pszLabel)) return KM_E_BAD_PARAMETER;
           return RemoveLabeled(pszLabel);
         }) == KM_OK;
}

}  // namespace tokenio
