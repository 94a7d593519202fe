/*
 * Makes test keys and certificates with the openssl command line and keeps each named set in a
 * cache folder shared by the processes of one build tree. A request for signers becomes a set name
 * and a maker callback. The cache step then takes a file lock and either copies a fresh set into
 * the caller's folder or runs the maker in a temporary folder and copies its files to both places.
 * The .done file beside a set is touched last, so its age dates a complete copy.
 */
#include "OpenSSLFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace ovtest {

namespace {

bool MakeFreshSigners(const OpenSSLFolder& dir, const std::vector<std::string>& kinds) {
  if (!dir.Run(
          "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/C=UA/CN=Test CA'"))
    return false;
  for (const std::string& k : kinds) {
    // A kind outside the three named here gets a P-256 key, in files named after the kind as
    // given.
    std::string newkey = k == "rsa"       ? "-newkey rsa:2048"
                         : k == "rsa1024" ? "-newkey rsa:1024"
                         : k == "ec384"   ? "-newkey ec -pkeyopt ec_paramgen_curve:P-384"
                                          : "-newkey ec -pkeyopt ec_paramgen_curve:P-256";
    if (!dir.Run("openssl req " + newkey + " -nodes -keyout " + k + ".key -out " + k +
                 ".csr -subj '/C=UA/O=Test Org/CN=Signer " + k + "'") ||
        !dir.Run("openssl x509 -req -in " + k + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out " + k +
                 ".pem -extfile <(printf 'keyUsage=digitalSignature,nonRepudiation') && openssl x509 -in " + k +
                 ".pem -outform DER -out " + k + ".der && openssl pkcs8 -topk8 -nocrypt -in " + k +
                 ".key -outform DER -out " + k + ".p8"))
      return false;
  }
  return true;
}

// True when `path` exists and was written less than a day ago: the cached
// certificates stay far inside their 30 days.
bool IsFresh(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && time(nullptr) - st.st_mtime < 24 * 3600;
}

}  // namespace

bool MakeOncePerBuildTree(const OpenSSLFolder& dir, const std::string& set,
                          const std::function<bool(const OpenSSLFolder&)>& make) {
  const std::string cacheRoot = OV_TEST_CACHE_DIR;
  const std::string cached = cacheRoot + "/" + set;
  const std::string done = cached + ".done";
  // The caller's folder is filled first and decides the result; a failed copy into the cache is
  // ignored, since the caller already has its files.
  const auto fresh = [&] {
    OpenSSLFolder made("ovmake_");
    return make(made) && made.Run("cp -rp . '" + dir.Dir() + "'") &&
           (made.Run("rm -rf '" + cached + "' '" + done + "' && mkdir '" + cached + "' && cp -rp . '" + cached +
                     "' && touch '" + done + "'") ||
            true);
  };
  if (RunQuiet("mkdir -p '" + cacheRoot + "'") != 0) return fresh();
  // Close-on-exec keeps the descriptor out of the shells started below, so closing it here is
  // enough to release the lock.
  int lock = open((cached + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) return fresh();
  flock(lock, LOCK_EX);
  // Freshness is tested only with the lock held, so a process that waited finds the set its
  // predecessor made. A failed copy from the cache falls back to making the set.
  const bool ok = (IsFresh(done) && dir.Run("cp -rp '" + cached + "'/. .")) || fresh();
  close(lock);
  return ok;
}

// Making the keys was most of an openssl test's time.
bool MakeOpenSSLSigners(const OpenSSLFolder& dir, const std::vector<std::string>& kinds) {
  std::string set = "signers";
  // Kinds "rsa" and "ec" give "signers-rsa-ec"; the same kinds in another order are a separate
  // set.
  for (const std::string& k : kinds) set += "-" + k;
  return MakeOncePerBuildTree(dir, set, [&](const OpenSSLFolder& made) { return MakeFreshSigners(made, kinds); });
}

}  // namespace ovtest
