/*
 * Hands out the paths of keys, certificates and containers for a fixed set of test users, made by
 * an external program and shared by the processes of a build tree. The first Get() in a process
 * checks or fills the cache folder under a file lock, and later calls return the same outcome.
 * File names are put together from the kUsers table and the cache folder, without a look at the
 * disk. An empty path means that the user has no file of that kind.
 */
#include "SigningFixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "TempFolder.h"
#include "VectorFile.h"

namespace ovtest {

namespace {

struct UserFiles {
  FixtureUser user;
  // The stem of the user's files: "rsa" leads to rsa.cer, rsa.key and rsa.pfx.
  const char* name;
  // The stem of the issuer's files: "national" leads to national-ca.cer and national-ca.crl.
  const char* authority;
  const char* commonName;
  // National users have a second certificate, for key agreement, and no PEM files or OpenSSL
  // container.
  bool national;
  bool listed;  // among Users() and Containers(), with every container kind
};

// Row order is the order of Users() and Containers(), and the first row also answers for a user
// without a row. A new user needs a row here and files of the same stem from the maker.
const UserFiles kUsers[] = {
    {FixtureUser::NationalM257, "national-m257", "national", "Fixture national user 257", true, true},
    {FixtureUser::NationalM431, "national-m431", "national", "Fixture national user 431", true, true},
    {FixtureUser::RSA, "rsa", "rsa", "Fixture rsa user", false, true},
    {FixtureUser::ECDSA, "ecdsa", "ecdsa", "Fixture ecdsa user", false, true},
    {FixtureUser::RSAEndingSoon, "rsa-soon", "rsa", "Fixture rsa-soon user", false, true},
    {FixtureUser::NationalM257B, "national-m257-b", "national", "Fixture national user 257 B", true, false},
    {FixtureUser::NationalM257C, "national-m257-c", "national", "Fixture national user 257 C", true, false},
    {FixtureUser::NationalM431B, "national-m431-b", "national", "Fixture national user 431 B", true, false},
    {FixtureUser::RSAEncipherment, "rsa-enc", "rsa", "Fixture rsa-enc user", false, false},
    {FixtureUser::NationalGate, "national-gate", "national", "Шлюз захисту (тест)", true, false},
    {FixtureUser::NationalGatePlain, "national-gate-plain", "national", "Тестовий шлюз захисту", true, false},
    {FixtureUser::NationalGateUntrusted, "national-gate-untrusted", "untrusted", "Шлюз захисту (тест)", true, false},
};

const UserFiles& FilesOf(FixtureUser user) {
  for (const UserFiles& u : kUsers)
    if (u.user == user) return u;
  return kUsers[0];
}

const struct {
  FixtureContainer kind;
  const char* extension;
} kContainers[] = {
    {FixtureContainer::Own, ".own"},
    {FixtureContainer::OwnList, ".ownlist"},
    {FixtureContainer::PFX, ".pfx"},
    {FixtureContainer::PFXWithCertificates, ".pfxc"},
    {FixtureContainer::OpenSSLPFX, ".p12"},
};

// Fresh for a day (the certificates made last far longer, the one that
// ends soon still ends within 10 days) and newer than the maker.
bool IsFresh(const std::string& path) {
  // A marker written at 10:00 is stale once the maker changes at 10:05, however young it is. If
  // the maker cannot be examined, age alone decides.
  struct stat st, maker;
  return stat(path.c_str(), &st) == 0 && time(nullptr) - st.st_mtime < 24 * 3600 &&
         (stat(OV_SIGNING_FIXTURES_MAKER, &maker) != 0 || maker.st_mtime <= st.st_mtime);
}

// Single quotes stop the shell from expanding anything inside, but the text itself must hold no
// single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// ctest runs every test in a process of its own: the first process of a
// build tree makes the fixtures under a lock, the others find them made.
bool MakeOnce(const std::string& dir, std::string* pWhy) {
  const std::string cacheRoot = OV_TEST_CACHE_DIR;
  const std::string done = dir + ".done";
  if (RunQuiet("mkdir -p " + Quote(cacheRoot)) != 0) {
    *pWhy = "cannot make " + cacheRoot;
    return false;
  }
  int lock = open((dir + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) {
    *pWhy = "cannot open the lock of " + dir;
    return false;
  }
  flock(lock, LOCK_EX);
  // Asked only after the lock is held: a process that waited for another's run finds the new
  // marker and skips the work.
  bool ok = IsFresh(done);
  if (!ok) {
    // The old marker goes before the maker starts and the new one is touched only after it
    // succeeds, so a run that breaks off leaves none and the next process starts over. Error
    // output is joined to the rest so that it reaches *pWhy.
    ShellResult r = RunShell("(rm -rf " + Quote(dir) + " " + Quote(done) + " && mkdir " + Quote(dir) + " && OV_LIB_DIR=" +
                             Quote(LibDir()) + " " + Quote(OV_SIGNING_FIXTURES_MAKER) + " " + Quote(dir) + " " +
                             Quote(SigningFixtures::Password()) + " 2>&1 && touch " + Quote(done) + ") 2>&1");
    ok = r.status == 0;
    if (!ok) *pWhy = "the signing fixtures could not be made: " + r.output;
  }
  // Closing the descriptor releases the lock, which waiting processes then take in turn.
  close(lock);
  return ok;
}

}  // namespace

// Null means failure, with the reason in *pWhy when given. The instance is never deleted, so the
// pointer stays good until the process ends.
const SigningFixtures* SigningFixtures::Get(std::string* pWhy) {
  static std::mutex s_lock;
  static SigningFixtures* s_pFixtures = nullptr;
  static std::string s_why;
  std::lock_guard<std::mutex> hold(s_lock);
  // A failure is remembered as well: once s_why has text, later calls return it at once and do not
  // run the maker again.
  if (!s_pFixtures && s_why.empty()) {
    const std::string dir = std::string(OV_TEST_CACHE_DIR) + "/signing-fixtures";
    if (MakeOnce(dir, &s_why))
      s_pFixtures = new SigningFixtures(dir);
    else if (s_why.empty())
      s_why = "the signing fixtures could not be made";
  }
  if (!s_pFixtures && pWhy) *pWhy = s_why;
  return s_pFixtures;
}

// The same 32 bytes in every process, so data protected in one test process can be opened in
// another; the reference stays valid for the whole run.
const std::vector<uint8_t>& SigningFixtures::DataProtectionKey() {
  static const std::vector<uint8_t> s_key = {0x3C, 0x91, 0x0E, 0x57, 0xA2, 0x68, 0xD4, 0x1B, 0x7F, 0xC5, 0x20,
                                             0x8A, 0xE3, 0x46, 0xB9, 0x02, 0x6D, 0xF1, 0x35, 0x9C, 0x48, 0x0B,
                                             0xD7, 0x63, 0xAE, 0x14, 0x89, 0xF6, 0x2B, 0x70, 0xC3, 0x5E};
  return s_key;
}

std::string SigningFixtures::Container(FixtureUser user, FixtureContainer kind) const {
  const UserFiles& u = FilesOf(user);
  if (kind == FixtureContainer::OpenSSLPFX && u.national) return "";
  // Unlisted users have a PFX only: NationalM257B gives "national-m257-b.pfx" for PFX and an empty
  // path for the other kinds.
  if (!u.listed && kind != FixtureContainer::PFX) return "";
  for (const auto& c : kContainers)
    if (c.kind == kind) return m_dir + "/" + u.name + c.extension;
  return "";
}

// With five listed users, the two national ones give four containers each and the other three give
// five each, 23 in all.
std::vector<FixtureContainerFile> SigningFixtures::Containers() const {
  std::vector<FixtureContainerFile> all;
  for (const UserFiles& u : kUsers)
    for (const auto& c : kContainers) {
      if (!u.listed) continue;
      std::string path = Container(u.user, c.kind);
      if (!path.empty()) all.push_back({u.user, c.kind, path});
    }
  return all;
}

namespace {
// The gates' certificates and their untrusted authority are kept apart.
std::string FolderOf(const std::string& dir, FixtureUser user) {
  const bool gate = user == FixtureUser::NationalGate || user == FixtureUser::NationalGatePlain ||
                    user == FixtureUser::NationalGateUntrusted;
  return gate ? dir + "/gates" : dir;
}
}  // namespace

// RSA gives "rsa.cer" in the main folder, NationalGate "gates/national-gate.cer".
std::string SigningFixtures::Certificate(FixtureUser user) const {
  return FolderOf(m_dir, user) + "/" + FilesOf(user).name + ".cer";
}

std::string SigningFixtures::AgreementCertificate(FixtureUser user) const {
  const UserFiles& u = FilesOf(user);
  return u.national ? FolderOf(m_dir, user) + "/" + u.name + "-ka.cer" : "";
}

std::string SigningFixtures::AuthorityCertificate(FixtureUser user) const {
  // Only the untrusted authority lives among the gates; the other two gate users are issued by the
  // national authority, whose certificate is in the main folder.
  if (user == FixtureUser::NationalGateUntrusted) return m_dir + "/gates/untrusted-ca.cer";
  return m_dir + "/" + FilesOf(user).authority + "-ca.cer";
}

std::string SigningFixtures::AuthorityCRL(FixtureUser user) const {
  return m_dir + "/" + FilesOf(user).authority + "-ca.crl";
}

std::string SigningFixtures::CertificatePem(FixtureUser user) const {
  const UserFiles& u = FilesOf(user);
  return u.national ? "" : m_dir + "/" + u.name + ".pem";
}

std::string SigningFixtures::PrivateKeyPem(FixtureUser user) const {
  const UserFiles& u = FilesOf(user);
  return u.national ? "" : m_dir + "/" + u.name + ".key";
}

std::string SigningFixtures::AuthorityPem(FixtureUser user) const {
  const UserFiles& u = FilesOf(user);
  return u.national ? "" : m_dir + "/" + u.authority + "-ca.pem";
}

std::string SigningFixtures::CommonName(FixtureUser user) { return FilesOf(user).commonName; }

std::vector<FixtureUser> SigningFixtures::Users() {
  std::vector<FixtureUser> all;
  for (const UserFiles& u : kUsers)
    if (u.listed) all.push_back(u.user);
  return all;
}

const char* SigningFixtures::Name(FixtureUser user) { return FilesOf(user).name; }

std::vector<uint8_t> SigningFixtures::Read(const std::string& path) { return ReadFile(path); }

std::string SigningFixtures::CopyTo(const std::string& path, const std::string& folder, const std::string& name) {
  const std::string to = folder + "/" + name;
  // A copy of a read-only file would be read-only too, so the owner gets write access to the copy
  // and the shared fixture stays as it was. An empty result means that the copy failed.
  return RunQuiet("cp " + Quote(path) + " " + Quote(to) + " && chmod u+w " + Quote(to)) == 0 ? to : "";
}

}  // namespace ovtest
