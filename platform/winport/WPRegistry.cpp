// The registry, kept in one text settings file.
//
// Format (one line each; '#' or ';' starts a comment line):
//   [HKEY_CURRENT_USER\SOFTWARE\Vendor]      a key; '%', '[', ']' and control
//                                             bytes in names are written %HH
//   "Name"=dword:5                           REG_DWORD (64 bits), decimal
//   "Name"=qword:5                           REG_QWORD, decimal
//   "Name"=sz:"text"                         REG_SZ; \\ \" \n \r \t \xHH
//   "Name"=expand_sz:"text"                  REG_EXPAND_SZ
//   "Name"=multi_sz:"one","two"              REG_MULTI_SZ
//   "Name"=hex:01,ab                         REG_BINARY
//   "Name"=hex(N):01,ab                      any other type, or data that is
//                                             not in its type's usual form
// Every change rereads the file under an exclusive lock on "<file>.lock",
// writes the new contents to a temporary file "<file>.tmp.XXXXXX" in the same
// folder, flushes it and renames it over the old one, so a reader sees either
// the old or the new file and two writing processes never lose each other's
// changes. The changes of a transaction are made on a copy of the store and
// replayed on the file at commit, as one change.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "WPInternal.h"
#include "WPTestHooks.h"

struct WPRegKey_ {
  std::vector<std::string> path;  // root name first
  REGSAM access = 0;
};

namespace winport {

namespace {

// Key and value names compare without regard to ASCII letter case, as in Win32.
struct NameLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      const int x = Fold(a[i]), y = Fold(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
  static int Fold(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? u - 32 : u;
  }
};

struct NameEqual {
  bool operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (NameLess::Fold(a[i]) != NameLess::Fold(b[i])) return false;
    return true;
  }
};

struct NameHash {
  size_t operator()(const std::string& name) const {
    uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (char c : name) {
      h ^= static_cast<uint64_t>(NameLess::Fold(c));
      h *= 1099511628211ULL;
    }
    return static_cast<size_t>(h);
  }
};

struct RegValue {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

struct RegNode {
  // Values in the order of the file; the index gives a value's position.
  std::vector<RegValue> values;
  std::unordered_map<std::string, size_t, NameHash, NameEqual> index;
  std::map<std::string, std::unique_ptr<RegNode>, NameLess> children;

  RegValue* FindValue(const std::string& name) {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &values[it->second];
  }
  void AppendValue(RegValue value) {
    index.emplace(value.name, values.size());
    values.push_back(std::move(value));
  }
  bool EraseValue(const std::string& name) {
    auto it = index.find(name);
    if (it == index.end()) return false;
    const size_t at = it->second;
    index.erase(it);
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
    for (auto& entry : index)
      if (entry.second > at) --entry.second;
    return true;
  }
  std::unique_ptr<RegNode> Clone() const {
    std::unique_ptr<RegNode> copy(new RegNode());
    copy->values = values;
    copy->index = index;
    for (const auto& child : children) copy->children.emplace(child.first, child.second->Clone());
    return copy;
  }
  RegNode* Child(const std::string& name) const {
    auto it = children.find(name);
    return it == children.end() ? nullptr : it->second.get();
  }
  RegNode* MakeChild(const std::string& name) {
    std::unique_ptr<RegNode>& slot = children[name];
    if (!slot) slot.reset(new RegNode());
    return slot.get();
  }
};

const char* const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

const char* RootName(HKEY key) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(key);
  if (v >= 0x80000000UL && v <= 0x80000003UL) return kRoots[v - 0x80000000UL];
  return nullptr;
}

bool IsRootName(const std::string& name) {
  for (const char* root : kRoots)
    if (name == root) return true;
  return false;
}

RegNode* FindNode(RegNode& root, const std::vector<std::string>& path) {
  RegNode* node = &root;
  for (const std::string& part : path) {
    node = node->Child(part);
    if (!node) return nullptr;
  }
  return node;
}

// ---- Text form ----------------------------------------------------------

std::string EscapeKeyName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '%' || c == '[' || c == ']') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool UnescapeKeyName(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return !out->empty();
}

void AppendQuoted(std::string& out, const char* data, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Reads a quoted text at line[*at]; leaves *at after the closing quote.
bool ParseQuoted(const std::string& line, size_t* at, std::string* out) {
  out->clear();
  size_t i = *at;
  if (i >= line.size() || line[i] != '"') return false;
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'x': {
        if (i + 2 >= line.size()) return false;
        const int hi = HexDigit(line[i + 1]), lo = HexDigit(line[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (i + 1 >= text.size()) return false;
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ',') return false;
      ++i;
      if (i == text.size()) return false;
    }
  }
  return true;
}

bool ParseUnsigned(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

std::vector<uint8_t> LittleEndian(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

uint64_t FromLittleEndian(const std::vector<uint8_t>& data) {
  uint64_t v = 0;
  for (size_t i = 0; i < data.size() && i < 8; ++i) v |= static_cast<uint64_t>(data[i]) << (8 * i);
  return v;
}

// A NUL-terminated text without inner NULs.
bool IsPlainText(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  return std::memchr(data.data(), 0, data.size() - 1) == nullptr;
}

// Texts each ended by a NUL, none empty, and one more NUL; "\0" alone is the
// empty list.
bool SplitMultiText(const std::vector<uint8_t>& data, std::vector<std::string>* out) {
  out->clear();
  if (data.size() == 1 && data[0] == 0) return true;
  if (data.size() < 2 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) return false;
  size_t start = 0;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] != 0) continue;
    if (i == start) return false;
    out->emplace_back(reinterpret_cast<const char*>(data.data()) + start, i - start);
    start = i + 1;
  }
  return start == data.size() - 1;
}

void AppendValue(std::string& out, const RegValue& v) {
  static const char kHex[] = "0123456789abcdef";
  AppendQuoted(out, v.name.data(), v.name.size());
  out += '=';
  std::vector<std::string> parts;
  if (v.type == REG_DWORD && v.data.size() == 8) {
    out += "dword:" + std::to_string(FromLittleEndian(v.data));
  } else if (v.type == REG_QWORD && v.data.size() == 8) {
    out += "qword:" + std::to_string(FromLittleEndian(v.data));
  } else if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && IsPlainText(v.data)) {
    out += v.type == REG_SZ ? "sz:" : "expand_sz:";
    AppendQuoted(out, reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1);
  } else if (v.type == REG_MULTI_SZ && SplitMultiText(v.data, &parts)) {
    out += "multi_sz:";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out += ',';
      AppendQuoted(out, parts[i].data(), parts[i].size());
    }
  } else {
    out += v.type == REG_BINARY ? std::string("hex:") : "hex(" + std::to_string(v.type) + "):";
    for (size_t i = 0; i < v.data.size(); ++i) {
      if (i) out += ',';
      out += kHex[v.data[i] >> 4];
      out += kHex[v.data[i] & 15];
    }
  }
  out += '\n';
}

void AppendNode(std::string& out, const std::string& path, const RegNode& node) {
  // A key with subkeys and no values is implied by its subkeys' sections.
  if (!node.values.empty() || node.children.empty()) {
    out += "\n[" + path + "]\n";
    for (const RegValue& v : node.values) AppendValue(out, v);
  }
  for (const auto& child : node.children) AppendNode(out, path + "\\" + EscapeKeyName(child.first), *child.second);
}

std::string Serialize(const RegNode& root) {
  std::string out =
      "; Settings of the suite (winport registry). Values: dword:, qword:, sz:, expand_sz:, multi_sz:, hex:, "
      "hex(type):\n";
  for (const auto& top : root.children) {
    if (top.second->values.empty() && top.second->children.empty()) continue;
    AppendNode(out, top.first, *top.second);
  }
  return out;
}

bool ParseValue(const std::string& line, RegValue* v) {
  size_t at = 0;
  if (!ParseQuoted(line, &at, &v->name)) return false;
  if (at >= line.size() || line[at] != '=') return false;
  const size_t colon = line.find(':', at + 1);
  if (colon == std::string::npos) return false;
  const std::string type = line.substr(at + 1, colon - at - 1);
  const std::string payload = line.substr(colon + 1);
  uint64_t number;
  if (type == "dword" || type == "qword") {
    if (!ParseUnsigned(payload, &number)) return false;
    v->type = type == "dword" ? REG_DWORD : REG_QWORD;
    v->data = LittleEndian(number);
    return true;
  }
  if (type == "sz" || type == "expand_sz") {
    std::string text;
    size_t p = 0;
    if (!ParseQuoted(payload, &p, &text) || p != payload.size()) return false;
    v->type = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
    v->data.assign(text.begin(), text.end());
    v->data.push_back(0);
    return true;
  }
  if (type == "multi_sz") {
    v->type = REG_MULTI_SZ;
    v->data.clear();
    size_t p = 0;
    while (p < payload.size()) {
      std::string text;
      if (!ParseQuoted(payload, &p, &text) || text.empty()) return false;
      v->data.insert(v->data.end(), text.begin(), text.end());
      v->data.push_back(0);
      if (p < payload.size()) {
        if (payload[p] != ',' || p + 1 == payload.size()) return false;
        ++p;
      }
    }
    v->data.push_back(0);
    return true;
  }
  if (type == "hex") {
    v->type = REG_BINARY;
    return ParseHexBytes(payload, &v->data);
  }
  if (type.size() > 5 && type.compare(0, 4, "hex(") == 0 && type.back() == ')') {
    if (!ParseUnsigned(type.substr(4, type.size() - 5), &number) || number > 0xFFFFFFFFULL) return false;
    v->type = static_cast<DWORD>(number);
    return ParseHexBytes(payload, &v->data);
  }
  return false;
}

bool Parse(const std::string& text, RegNode* root) {
  RegNode* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (line.size() < 3 || line.back() != ']') return false;
      const std::string path = line.substr(1, line.size() - 2);
      current = root;
      size_t p = 0;
      bool top = true;
      for (;;) {
        size_t slash = path.find('\\', p);
        if (slash == std::string::npos) slash = path.size();
        std::string name;
        if (!UnescapeKeyName(path.substr(p, slash - p), &name)) return false;
        if (top && !IsRootName(name)) return false;
        top = false;
        current = current->MakeChild(name);
        if (slash == path.size()) break;
        p = slash + 1;
      }
      continue;
    }
    if (!current || current == root) return false;
    RegValue value;
    if (!ParseValue(line, &value)) return false;
    // A name given twice keeps its first place and its last value.
    if (RegValue* old = current->FindValue(value.name))
      *old = std::move(value);
    else
      current->AppendValue(std::move(value));
  }
  return true;
}

// ---- The store ------------------------------------------------------------

struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeSec = 0, mtimeNsec = 0;
  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec &&
           mtimeNsec == o.mtimeNsec;
  }
};

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeSec = st.st_mtim.tv_sec;
  id.mtimeNsec = st.st_mtim.tv_nsec;
  return id;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

bool ReadAll(int fd, std::string* out) {
  out->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool MakeDirectories(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash))) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string DefaultPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
      const struct passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    base = std::string(home ? home : "/tmp") + "/.config";
  }
  return base + "/orvel/registry.ini";
}

// The file a chain of links ends at, which need not exist yet.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 16; ++hop) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return path;
    const std::string next(target, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    path = (next[0] == '/' || slash == std::string::npos) ? next : path.substr(0, slash + 1) + next;
  }
  return path;
}

std::atomic<WPRegWriteHook> s_writeHook{nullptr};

// One change of the store: applied to a tree, it reports through `changed`
// whether the tree differs afterwards. A change that fails leaves the tree
// as it was. Changes capture what they need by value: a transaction replays
// them at commit.
using Change = std::function<LSTATUS(RegNode& root, bool& changed)>;

// The registry transaction of one thread. Its changes are made on a copy of
// the store (the view, taken at the first call inside the transaction) and
// kept, to be replayed on the file as it is at commit time, in one rewrite.
struct Transaction {
  unsigned depth = 0;
  bool rolledBack = false;
  uint64_t generation = 0;  // of the store's file when the view was taken
  std::unique_ptr<RegNode> view;
  std::vector<Change> changes;

  void Reset() {
    depth = 0;
    rolledBack = false;
    view.reset();
    changes.clear();
  }
};

Transaction& ThreadTransaction() {
  thread_local Transaction s_transaction;
  return s_transaction;
}

// Temporary files are "<file>.tmp." and six letters or digits (mkstemp's).
const char kTempInfix[] = ".tmp.";
constexpr size_t kTempRandom = 6;

bool IsTempNameOf(const std::string& entry, const std::string& base) {
  const size_t prefix = base.size() + sizeof kTempInfix - 1;
  if (entry.size() != prefix + kTempRandom || entry.compare(0, base.size(), base) != 0 ||
      entry.compare(base.size(), prefix - base.size(), kTempInfix) != 0)
    return false;
  for (size_t i = prefix; i < entry.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(entry[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Removes the temporary files a killed writer of `path` left behind. Called
// with the file's lock held: writers make temporary files only under it, so
// every one found now belongs to a writer that is gone.
void RemoveStaleTemporaries(const std::string& path, const std::string& dir) {
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* folder = opendir(dir.c_str());
  if (!folder) return;
  std::vector<std::string> stale;
  while (const struct dirent* entry = readdir(folder))
    if (IsTempNameOf(entry->d_name, base)) stale.emplace_back(entry->d_name);
  for (const std::string& name : stale) {
    struct stat st;
    if (fstatat(dirfd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(folder), name.c_str(), 0);
  }
  closedir(folder);
}

class Store {
 public:
  std::mutex m_lock;

  void SetPath(const std::string& path) {
    m_path = path;
    m_cacheValid = false;
    ++m_generation;
  }
  std::string Path() const { return m_path.empty() ? DefaultPath() : m_path; }

  // Read runs fn on the current contents of the file, or on the view of the
  // calling thread's transaction.
  template <class F>
  LSTATUS Read(F&& fn) {
    Transaction& t = ThreadTransaction();
    if (t.depth) {
      LSTATUS rc = TakeView(t);
      if (rc != ERROR_SUCCESS) return rc;
      return fn(*t.view);
    }
    LSTATUS rc = Refresh();
    if (rc != ERROR_SUCCESS) return rc;
    return fn(*m_tree);
  }

  // Write makes one change: at once on the file, or inside the calling
  // thread's transaction on its view, kept for the commit. A change that
  // succeeds is kept even when the view already held its result, since the
  // file may not at commit time.
  LSTATUS Write(Change change, bool* changed = nullptr) {
    Transaction& t = ThreadTransaction();
    if (!t.depth) return Apply(&change, 1, changed);
    LSTATUS rc = TakeView(t);
    if (rc != ERROR_SUCCESS) return rc;
    t.changes.reserve(t.changes.size() + 1);
    bool differs = false;
    rc = change(*t.view, differs);
    if (rc != ERROR_SUCCESS) return rc;
    t.changes.push_back(std::move(change));
    if (changed) *changed = differs;
    return ERROR_SUCCESS;
  }

  // Commit replays the changes of an ended transaction on the file.
  LSTATUS Commit(Transaction& t) {
    if (t.changes.empty()) return ERROR_SUCCESS;
    // The changes were made for a settings file no longer in use.
    if (t.generation != m_generation) return ERROR_TRANSACTIONAL_CONFLICT;
    return Apply(t.changes.data(), t.changes.size(), nullptr);
  }

 private:
  LSTATUS TakeView(Transaction& t) {
    if (t.view) return t.generation == m_generation ? ERROR_SUCCESS : ERROR_TRANSACTIONAL_CONFLICT;
    LSTATUS rc = Refresh();
    if (rc != ERROR_SUCCESS) return rc;
    t.view = m_tree->Clone();
    t.generation = m_generation;
    return ERROR_SUCCESS;
  }

  // Apply rereads the file under its lock, makes the changes in order and
  // saves the result once when they all succeed and one of them changed it.
  LSTATUS Apply(const Change* changes, size_t count, bool* changed) {
    std::string path = Path();
    // A settings file that is a link is replaced at its target, so the link stays.
    path = FollowLinks(path);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (!MakeDirectories(dir)) return ERROR_CANTWRITE;
    FileDescriptor lock(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0) return ERROR_CANTWRITE;
    while (flock(lock.Get(), LOCK_EX) != 0)
      if (errno != EINTR) return ERROR_CANTWRITE;
    // Another process may have changed the file since our last look.
    LSTATUS rc = Refresh(true);
    if (rc != ERROR_SUCCESS) return rc;
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
      bool differs = false;
      rc = changes[i](*m_tree, differs);
      if (rc != ERROR_SUCCESS) {
        // The earlier changes are in the tree only; reread next time.
        m_cacheValid = false;
        return rc;
      }
      any = any || differs;
    }
    if (changed) *changed = any;
    if (!any) return ERROR_SUCCESS;
    RemoveStaleTemporaries(path, dir);
    rc = Save(path, dir);
    if (rc != ERROR_SUCCESS) m_cacheValid = false;
    return rc;
  }

  // Refresh rereads the file when it is not the one last read or written.
  // With `compare` (under the file's lock) it does not trust the file's
  // identity, which a quick rewrite can repeat, but its contents.
  LSTATUS Refresh(bool compare = false) {
    const std::string path = Path();
    struct stat st;
    if (!compare && m_cacheValid && m_cachePath == path) {
      // The usual case: the file is the one already read.
      FileIdentity now;
      if (stat(path.c_str(), &st) == 0) now = IdentityOf(st);
      if (now == m_identity && (now.exists || errno == ENOENT)) return m_cacheStatus;
    }
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    FileIdentity id;
    if (fd.Get() < 0) {
      if (errno != ENOENT) return ERROR_CANTREAD;
    } else {
      if (fstat(fd.Get(), &st) != 0) return ERROR_CANTREAD;
      id = IdentityOf(st);
    }
    const bool known = m_cacheValid && m_cachePath == path;
    if (!compare && known && m_identity == id) return m_cacheStatus;
    std::string text;
    if (fd.Get() >= 0 && !ReadAll(fd.Get(), &text)) return ERROR_CANTREAD;
    if (known && id.exists == m_identity.exists && text == m_text) {
      m_identity = id;
      return m_cacheStatus;
    }
    std::unique_ptr<RegNode> tree(new RegNode());
    // The predefined keys always exist.
    for (const char* name : kRoots) tree->MakeChild(name);
    LSTATUS status = ERROR_SUCCESS;
    // A file we cannot make sense of is an error, never empty settings.
    if (fd.Get() >= 0 && !Parse(text, tree.get())) status = ERROR_BADDB;
    m_tree = std::move(tree);
    m_text = std::move(text);
    m_identity = id;
    m_cachePath = path;
    m_cacheStatus = status;
    m_cacheValid = true;
    return status;
  }

  LSTATUS Save(const std::string& path, const std::string& dir) {
    const std::string text = Serialize(*m_tree);
    std::string temp = path + kTempInfix + std::string(kTempRandom, 'X');
    FileDescriptor fd(mkostemp(&temp[0], O_CLOEXEC));
    if (fd.Get() < 0) return ERROR_CANTWRITE;
    struct stat old;
    if (stat(path.c_str(), &old) == 0) fchmod(fd.Get(), old.st_mode & 0777);
    struct stat st;
    if (!WriteAll(fd.Get(), text) || fsync(fd.Get()) != 0 || fstat(fd.Get(), &st) != 0) {
      unlink(temp.c_str());
      return ERROR_CANTWRITE;
    }
    if (WPRegWriteHook hook = s_writeHook.load()) hook(temp.c_str());
    if (rename(temp.c_str(), path.c_str()) != 0) {
      unlink(temp.c_str());
      return ERROR_CANTWRITE;
    }
    FileDescriptor folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) fsync(folder.Get());
    m_text = text;
    m_identity = IdentityOf(st);
    m_cachePath = Path();
    m_cacheStatus = ERROR_SUCCESS;
    m_cacheValid = true;
    return ERROR_SUCCESS;
  }

  std::string m_path;
  std::unique_ptr<RegNode> m_tree{new RegNode()};
  std::string m_text;  // what m_tree was read from or written as
  FileIdentity m_identity;
  std::string m_cachePath;
  LSTATUS m_cacheStatus = ERROR_SUCCESS;
  bool m_cacheValid = false;
  uint64_t m_generation = 0;  // counts the changes of the file in use
};

Store& TheStore() {
  static auto* s_store = new Store();
  return *s_store;
}

std::mutex s_keysLock;

std::set<HKEY>& LiveKeys() {
  static auto* s_keys = new std::set<HKEY>();
  return *s_keys;
}

// The path and access of a key handle; false for an unknown handle.
bool Resolve(HKEY key, std::vector<std::string>* path, REGSAM* access) {
  if (const char* root = RootName(key)) {
    *path = {root};
    *access = KEY_ALL_ACCESS;
    return true;
  }
  std::lock_guard<std::mutex> lock(s_keysLock);
  if (!LiveKeys().count(key)) return false;
  *path = key->path;
  *access = key->access;
  return true;
}

std::vector<std::string> SplitSubKey(LPCSTR subKey) {
  std::vector<std::string> parts;
  if (!subKey) return parts;
  std::string text(subKey);
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('\\', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

HKEY NewKey(std::vector<std::string> path, REGSAM access) {
  HKEY key = new WPRegKey_();
  key->path = std::move(path);
  key->access = access;
  std::lock_guard<std::mutex> lock(s_keysLock);
  LiveKeys().insert(key);
  return key;
}

// Copies a stored value into a caller's buffer with the Win32 size rules.
LSTATUS CopyOut(const RegValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  if (lpType) *lpType = v.type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(v.data.size());
  // A DWORD buffer of the Win32 width gets the low half.
  if (v.type == REG_DWORD && v.data.size() == 8 && lpData && *lpcbData == 4) size = 4;
  if (!lpData) {
    *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = static_cast<DWORD>(v.data.size());
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(lpData, v.data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LSTATUS CopyName(const std::string& name, LPSTR out, LPDWORD cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

template <class F>
LSTATUS RegGuard(F&& body) noexcept {
  return ov::Guard<LSTATUS>(ERROR_GEN_FAILURE, ERROR_NOT_ENOUGH_MEMORY, body);
}

}  // namespace

}  // namespace winport

using namespace winport;

extern "C" {

LSTATUS RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return RegGuard([&]() -> LSTATUS {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string> path;
    REGSAM access;
    if (!Resolve(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
    for (std::string& part : SplitSubKey(lpSubKey)) path.push_back(std::move(part));
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    LSTATUS rc = store.Read([&](RegNode& root) -> LSTATUS {
      return FindNode(root, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc == ERROR_SUCCESS) *phkResult = NewKey(std::move(path), samDesired);
    return rc;
  });
}

LSTATUS RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                       PHKEY phkResult, LPDWORD lpdwDisposition) {
  return RegGuard([&]() -> LSTATUS {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string> path;
    REGSAM access;
    if (!Resolve(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
    const size_t parentDepth = path.size();
    for (std::string& part : SplitSubKey(lpSubKey)) path.push_back(std::move(part));
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    bool exists = false;
    LSTATUS rc = store.Read([&](RegNode& root) -> LSTATUS {
      exists = FindNode(root, path) != nullptr;
      return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // Inside a transaction an existing key is created again at commit, in
    // case another process removed it meanwhile.
    if (!exists || ThreadTransaction().depth) {
      const bool mayCreate = (access & KEY_CREATE_SUB_KEY) != 0;
      if (!exists && !mayCreate) return ERROR_ACCESS_DENIED;
      bool created = false;
      rc = store.Write(
          [path, parentDepth, mayCreate](RegNode& root, bool& changed) -> LSTATUS {
            RegNode* node = &root;
            size_t depth = 0;
            for (; depth < path.size(); ++depth) {
              RegNode* child = node->Child(path[depth]);
              if (!child) break;
              node = child;
            }
            if (depth == path.size()) return ERROR_SUCCESS;
            if (!mayCreate) return ERROR_ACCESS_DENIED;
            // The key the handle names was deleted meanwhile.
            if (depth < parentDepth) return ERROR_KEY_DELETED;
            for (; depth < path.size(); ++depth) node = node->MakeChild(path[depth]);
            changed = true;
            return ERROR_SUCCESS;
          },
          &created);
      if (rc != ERROR_SUCCESS) return rc;
      exists = !created;
    }
    if (lpdwDisposition) *lpdwDisposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *phkResult = NewKey(std::move(path), samDesired);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (RootName(hKey)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(s_keysLock);
    if (!LiveKeys().erase(hKey)) return ERROR_INVALID_HANDLE;
  }
  delete hKey;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  return RegGuard([&]() -> LSTATUS {
    std::vector<std::string> path;
    REGSAM access;
    if (!Resolve(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    return store.Read([&](RegNode& root) -> LSTATUS {
      RegNode* node = FindNode(root, path);
      if (!node) return ERROR_KEY_DELETED;
      const RegValue* v = node->FindValue(name);
      if (!v) return ERROR_FILE_NOT_FOUND;
      return CopyOut(*v, lpType, lpData, lpcbData);
    });
  });
}

LSTATUS RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return RegGuard([&]() -> LSTATUS {
    std::vector<std::string> path;
    REGSAM access;
    if (!Resolve(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if ((cbData && !lpData) || dwType > 0xFFFFFFFFUL) return ERROR_INVALID_PARAMETER;
    RegValue value;
    value.name = lpValueName ? lpValueName : "";
    value.type = dwType;
    if (cbData) value.data.assign(lpData, lpData + cbData);
    if (dwType == REG_DWORD || dwType == REG_QWORD) {
      // DWORDs are 64 bits wide here; a Win32-width value is widened.
      if (cbData != 4 && cbData != 8) return ERROR_INVALID_PARAMETER;
      value.data.resize(8, 0);
    }
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    return store.Write([path, value](RegNode& root, bool& changed) -> LSTATUS {
      RegNode* node = FindNode(root, path);
      if (!node) return ERROR_KEY_DELETED;
      if (RegValue* old = node->FindValue(value.name)) {
        if (old->type == value.type && old->data == value.data) return ERROR_SUCCESS;
        old->type = value.type;
        old->data = value.data;
      } else {
        node->AppendValue(value);
      }
      changed = true;
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR lpClass,
                     LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  return RegGuard([&]() -> LSTATUS {
    std::vector<std::string> path;
    REGSAM access;
    if (!Resolve(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    return store.Read([&](RegNode& root) -> LSTATUS {
      RegNode* node = FindNode(root, path);
      if (!node) return ERROR_KEY_DELETED;
      if (dwIndex >= node->children.size()) return ERROR_NO_MORE_ITEMS;
      auto it = node->children.begin();
      std::advance(it, static_cast<long>(dwIndex));
      LSTATUS rc = CopyName(it->first, lpName, lpcchName);
      if (rc != ERROR_SUCCESS) return rc;
      if (lpClass && lpcchClass && *lpcchClass) *lpClass = '\0';
      if (lpcchClass) *lpcchClass = 0;
      if (lpftLastWriteTime) SplitFileTime(0, lpftLastWriteTime);
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegEnumKey(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  DWORD cch = cchName;
  return RegEnumKeyEx(hKey, dwIndex, lpName, &cch, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                     LPBYTE lpData, LPDWORD lpcbData) {
  return RegGuard([&]() -> LSTATUS {
    std::vector<std::string> path;
    REGSAM access;
    if (!Resolve(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    return store.Read([&](RegNode& root) -> LSTATUS {
      RegNode* node = FindNode(root, path);
      if (!node) return ERROR_KEY_DELETED;
      if (dwIndex >= node->values.size()) return ERROR_NO_MORE_ITEMS;
      const RegValue& v = node->values[dwIndex];
      LSTATUS rc = CopyName(v.name, lpValueName, lpcchValueName);
      if (rc != ERROR_SUCCESS) return rc;
      return CopyOut(v, lpType, lpData, lpcbData);
    });
  });
}

LSTATUS RegDeleteKey(HKEY hKey, LPCSTR lpSubKey) {
  return RegGuard([&]() -> LSTATUS {
    std::vector<std::string> path;
    REGSAM access;
    if (!Resolve(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
    for (std::string& part : SplitSubKey(lpSubKey)) path.push_back(std::move(part));
    if (path.size() < 2) return ERROR_ACCESS_DENIED;  // the roots stay
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    return store.Write([path](RegNode& root, bool& changed) -> LSTATUS {
      std::vector<std::string> parentPath(path.begin(), path.end() - 1);
      RegNode* parent = FindNode(root, parentPath);
      RegNode* node = parent ? parent->Child(path.back()) : nullptr;
      if (!node) return ERROR_FILE_NOT_FOUND;
      if (!node->children.empty()) return ERROR_ACCESS_DENIED;
      parent->children.erase(path.back());
      changed = true;
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteValue(HKEY hKey, LPCSTR lpValueName) {
  return RegGuard([&]() -> LSTATUS {
    std::vector<std::string> path;
    REGSAM access;
    if (!Resolve(hKey, &path, &access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = lpValueName ? lpValueName : "";
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    return store.Write([path, name](RegNode& root, bool& changed) -> LSTATUS {
      RegNode* node = FindNode(root, path);
      if (!node) return ERROR_KEY_DELETED;
      if (!node->EraseValue(name)) return ERROR_FILE_NOT_FOUND;
      changed = true;
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegSetRegFilePath(LPCSTR path) {
  return RegGuard([&]() -> LSTATUS {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.m_lock);
    store.SetPath(path && *path ? NativePath(path) : std::string());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegGetRegFilePath(LPSTR lpPath, LPDWORD lpcchPath) {
  return RegGuard([&]() -> LSTATUS {
    if (!lpcchPath) return ERROR_INVALID_PARAMETER;
    Store& store = TheStore();
    std::string path;
    {
      std::lock_guard<std::mutex> lock(store.m_lock);
      path = store.Path();
    }
    if (!lpPath || *lpcchPath <= path.size()) {
      *lpcchPath = static_cast<DWORD>(path.size() + 1);
      return ERROR_MORE_DATA;
    }
    std::memcpy(lpPath, path.c_str(), path.size() + 1);
    *lpcchPath = static_cast<DWORD>(path.size());
    return ERROR_SUCCESS;
  });
}

LSTATUS RegBeginTransaction(void) {
  Transaction& t = ThreadTransaction();
  if (t.depth == UINT_MAX) return ERROR_INVALID_PARAMETER;
  ++t.depth;
  return ERROR_SUCCESS;
}

LSTATUS RegCommitTransaction(void) {
  Transaction& t = ThreadTransaction();
  if (!t.depth) return ERROR_TRANSACTION_NOT_ACTIVE;
  if (--t.depth) return t.rolledBack ? ERROR_TRANSACTION_ALREADY_ABORTED : ERROR_SUCCESS;
  LSTATUS rc = ERROR_TRANSACTION_ALREADY_ABORTED;
  if (!t.rolledBack) {
    rc = RegGuard([&]() -> LSTATUS {
      Store& store = TheStore();
      std::lock_guard<std::mutex> lock(store.m_lock);
      return store.Commit(t);
    });
  }
  t.Reset();
  return rc;
}

LSTATUS RegRollbackTransaction(void) {
  Transaction& t = ThreadTransaction();
  if (!t.depth) return ERROR_TRANSACTION_NOT_ACTIVE;
  if (--t.depth)
    t.rolledBack = true;
  else
    t.Reset();
  return ERROR_SUCCESS;
}

void WPRegSetWriteHook(WPRegWriteHook hook) { s_writeHook.store(hook); }

}  // extern "C"
