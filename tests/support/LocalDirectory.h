#pragma once
// A slapd directory on 127.0.0.1 for tests: made in a temporary folder with
// a small configuration (the core, cosine and inetOrgPerson schemas, one mdb
// database under the suffix), started on a free port, filled with ldapadd,
// and stopped when the object goes. slapd runs under `timeout`, so it ends
// on its own should a test die.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TempFolder.h"

namespace ovtest {

class LocalDirectory {
 public:
  static constexpr const char* kSuffix = "o=Test CA,c=UA";
  static constexpr const char* kAdmin = "cn=admin,o=Test CA,c=UA";
  static constexpr const char* kAdminPassword = "admin-secret";

  LocalDirectory() : m_folder("ovldap_") {
    if (m_folder.Dir().empty() || !m_folder.Run("mkdir db"))
      return;
    const std::string conf =
        "include /etc/ldap/schema/core.schema\n"
        "include /etc/ldap/schema/cosine.schema\n"
        "include /etc/ldap/schema/inetorgperson.schema\n"
        "pidfile " + m_folder.Path("slapd.pid") + "\n"
        "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
        "database mdb\nmaxsize 10485760\n"
        "suffix \"" + std::string(kSuffix) + "\"\n"
        "rootdn \"" + std::string(kAdmin) + "\"\n"
        "rootpw " + std::string(kAdminPassword) + "\n"
        "directory " + m_folder.Path("db") + "\n";
    m_folder.Write("slapd.conf", std::vector<uint8_t>(conf.begin(), conf.end()));
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt)
      Start(FreePort());
  }
  ~LocalDirectory() { Stop(); }
  LocalDirectory(const LocalDirectory&) = delete;
  LocalDirectory& operator=(const LocalDirectory&) = delete;

  // 0 when slapd could not be started.
  int Port() const { return m_port; }
  const TempFolder& Folder() const { return m_folder; }
  // Adds the LDIF text as the administrator; true when ldapadd succeeds.
  bool Add(const std::string& ldif) const {
    m_folder.Write("add.ldif", std::vector<uint8_t>(ldif.begin(), ldif.end()));
    return m_folder.Run("timeout 20 ldapadd -x -H ldap://127.0.0.1:" + std::to_string(m_port) + "/ -D '" +
                        kAdmin + "' -w " + kAdminPassword + " -f add.ldif");
  }
  void Stop() {
    if (m_pid <= 0)
      return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) != m_pid; ++i)
      usleep(50000);
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_port = 0;
  }

  // A TCP socket bound to a loopback port of its own, its port in *pPort
  // (0 when it cannot be had); -1 when there is no socket.
  static int BoundLoopbackSocket(int* pPort) {
    *pPort = 0;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      *pPort = ntohs(a.sin_port);
    return s;
  }

  // A loopback port that nothing listens on at the moment.
  static int FreePort() {
    int port = 0;
    const int s = BoundLoopbackSocket(&port);
    if (s >= 0)
      close(s);
    return port;
  }

 private:
  static bool Listening(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    if (s >= 0)
      close(s);
    return ok;
  }

  void Start(int port) {
    if (port == 0)
      return;
    const std::string url = "ldap://127.0.0.1:" + std::to_string(port) + "/";
    const std::string conf = m_folder.Path("slapd.conf");
    m_pid = fork();
    if (m_pid == 0) {
      execlp("timeout", "timeout", "300", "slapd", "-d", "0", "-h", url.c_str(), "-f", conf.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && m_pid > 0; ++i) {
      if (Listening(port)) {
        m_port = port;
        return;
      }
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return;
      }
      usleep(50000);
    }
    Stop();
  }

  TempFolder m_folder;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace ovtest
