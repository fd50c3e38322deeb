/*
 * Runs an Apache or lighttpd WebDAV server as a child process on a loopback port, so that tests
 * can send it real HTTP requests. DavServer::start makes a temporary folder, prepare fills it with
 * a password file and writable subfolders, launch writes the configuration and forks, and
 * wait_until_answering polls until an HTTP answer comes back. A failed attempt is stopped and
 * repeated on a new port in the same folder. The object owns both process and folder: pid_ is
 * positive while there is a child to reap, and the destructor stops the server before deleting the
 * files.
 */
#include "webdav_servers.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace tamblorix::provider_api::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kApacheModules = "/usr/lib/apache2/modules";
// How long a server may take to answer its first request, and to stop.
constexpr auto kStartTimeout = 20s;
constexpr auto kStopTimeout = 10s;
// Another process may take the free port between our probe and the server's bind.
constexpr int kLaunchAttempts = 5;

// Reads errno, so it must run before any other call that may change it.
std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// "{SHA}" + base64(SHA-1(password)): the htpasswd form that Apache and lighttpd both read. Only a
// random password of one test run is stored this way.
std::string htpasswd_line(const std::string& user, const std::string& password) {
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest.data());
  // Base64 turns 3 bytes into 4 characters: the 20-byte digest gives 4 * 7 = 28, and one more byte
  // holds the NUL that EVP_EncodeBlock appends. The returned length, 28, leaves the NUL out.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), SHA_DIGEST_LENGTH);
  return user + ":{SHA}" + std::string(reinterpret_cast<const char*>(encoded.data()), length) +
         "\n";
}

// Binds to port 0, which makes the kernel pick an unused port, and reads the choice back with
// getsockname. The socket is closed before returning, so the port is not reserved; start makes up
// for a lost race by trying again.
std::expected<std::uint16_t, std::string> free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno_text("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Taken before close, which may overwrite errno.
  const std::string error = ok ? "" : errno_text("bind to a free port");
  ::close(fd);
  if (!ok) return std::unexpected(error);
  return ntohs(address.sin_port);
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a full disk shows up in the check below; a failed open is
  // caught there too.
  out.close();
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

// Running as root (as CI does), the servers drop to www-data, which must own what they write.
std::expected<void, std::string> hand_to_server_user(const fs::path& path) {
  // Without root there is no change of user: the server runs as the caller, who already owns the
  // files.
  if (::geteuid() != 0) return {};
  const passwd* user = ::getpwnam("www-data");
  if (user == nullptr) return std::unexpected("no www-data user to run the server as");
  if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
    return std::unexpected(errno_text("chown " + path.string()));
  }
  return {};
}

std::string apache_config(const fs::path& folder, std::uint16_t port) {
  const std::string f = folder.string();
  const std::string m(kApacheModules);
  std::ostringstream c;
  c << "ServerRoot \"" << f << "\"\n"
    << "ServerName 127.0.0.1\n"
    << "Listen 127.0.0.1:" << port << "\n"
    << "PidFile \"" << f << "/httpd.pid\"\n"
    << "ErrorLog \"" << f << "/server.log\"\n"
    << "DefaultRuntimeDir \"" << f << "\"\n";
  for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
                             "auth_basic", "alias", "dav", "dav_fs"}) {
    c << "LoadModule " << module << "_module " << m << "/mod_" << module << ".so\n";
  }
  if (::geteuid() == 0) c << "User www-data\nGroup www-data\n";
  // Access is denied for the whole file system first, then opened to valid users for the root
  // folder alone.
  c << "DAVLockDB \"" << f << "/lock/DAVLock\"\n"
    << "DocumentRoot \"" << f << "/root\"\n"
    << "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
    << "Alias /dav \"" << f << "/root\"\n"
    << "<Directory \"" << f << "/root\">\n"
    << "  Dav On\n  AllowOverride None\n"
    << "  AuthType Basic\n  AuthName \"dav\"\n"
    << "  AuthUserFile \"" << f << "/htpasswd\"\n"
    << "  Require valid-user\n</Directory>\n";
  return c.str();
}

std::string lighttpd_config(const fs::path& folder, std::uint16_t port) {
  const std::string f = folder.string();
  std::ostringstream c;
  c << "server.modules = (\"mod_alias\", \"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
    << "server.document-root = \"" << f << "/root\"\n"
    << "server.bind = \"127.0.0.1\"\n"
    << "server.port = " << port << "\n"
    << "server.errorlog = \"" << f << "/logs/server.log\"\n"
    << "server.upload-dirs = (\"" << f << "/uploads\")\n";
  if (::geteuid() == 0) c << "server.username = \"www-data\"\nserver.groupname = \"www-data\"\n";
  c << "alias.url = (\"/dav\" => \"" << f << "/root\")\n"
    << "$HTTP[\"url\"] =~ \"^/dav($|/)\" {\n"
    << "  webdav.activate = \"enable\"\n  webdav.is-readonly = \"disable\"\n}\n"
    << "auth.backend = \"htpasswd\"\n"
    << "auth.backend.htpasswd.userfile = \"" << f << "/htpasswd\"\n"
    << "auth.require = (\"/dav\" => (\"method\" => \"basic\", \"realm\" => \"dav\", "
    << "\"require\" => \"valid-user\"))\n";
  return c.str();
}

void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl may call this many times for one body, so it appends. Returning anything but the byte count
// would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string_view to_string(DavServerKind kind) {
  return kind == DavServerKind::kApache ? "apache" : "lighttpd";
}

void PrintTo(DavServerKind kind, std::ostream* os) { *os << to_string(kind); }

DavServer::DavServer(DavServerKind kind, fs::path folder)
    : kind_(kind), folder_(std::move(folder)) {}

std::expected<std::unique_ptr<DavServer>, std::string> DavServer::start(DavServerKind kind) {
  std::string pattern = (fs::temp_directory_path() / "tx-dav-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno_text("mkdtemp"));
  // From here the object owns the folder, so each early return below also deletes it.
  std::unique_ptr<DavServer> server(new DavServer(kind, pattern));
  if (auto prepared = server->prepare(); !prepared) return std::unexpected(prepared.error());
  std::string failures;
  // The stop() below does nothing when no child was started or it was already reaped; otherwise it
  // ends a server that never answered. Folder and password are kept, while launch picks a port and
  // rewrites the configuration.
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    auto launched = server->launch();
    if (launched) launched = server->wait_until_answering();
    if (launched) return server;
    failures += launched.error() + "\n";
    server->stop();
  }
  return std::unexpected(std::string(to_string(kind)) + " did not start:\n" + failures);
}

std::expected<void, std::string> DavServer::prepare() {
  // mkdtemp makes the folder 0700; a server that dropped to www-data must still reach its root.
  if (::chmod(folder_.c_str(), 0711) != 0) return std::unexpected(errno_text("chmod"));
  std::array<unsigned char, 12> random{};
  if (RAND_bytes(random.data(), random.size()) != 1) return std::unexpected("no random password");
  password_ = hex(random.data(), random.size());
  // Both kinds get the same four subfolders: root is served, lock holds Apache's lock database,
  // logs and uploads are used by lighttpd.
  for (const char* sub : {"root", "lock", "logs", "uploads"}) {
    std::error_code ec;
    fs::create_directory(folder_ / sub, ec);
    if (ec) return std::unexpected("mkdir " + (folder_ / sub).string() + ": " + ec.message());
    if (auto handed = hand_to_server_user(folder_ / sub); !handed) return handed;
  }
  if (auto written = write_file(folder_ / "htpasswd", htpasswd_line(username_, password_));
      !written) {
    return written;
  }
  // The server's workers read the password file as www-data.
  if (::chmod((folder_ / "htpasswd").c_str(), 0644) != 0) {
    return std::unexpected(errno_text("chmod htpasswd"));
  }
  return {};
}

// Needs a prepared folder. Success means only that the fork worked: a failing exec ends the child
// with exit code 127, which wait_until_answering reports.
std::expected<void, std::string> DavServer::launch() {
  auto port = free_port();
  if (!port) return std::unexpected(port.error());
  port_ = *port;
  const fs::path config = folder_ / "server.conf";
  const std::string text = kind_ == DavServerKind::kApache ? apache_config(folder_, port_)
                                                           : lighttpd_config(folder_, port_);
  if (auto written = write_file(config, text); !written) return written;

  // Everything the child needs is made before fork: between fork and exec only async-signal-safe
  // calls are allowed in a multi-threaded process.
  std::vector<std::string> args;
  // Both flags keep the server in the foreground. If it detached itself, pid_ would name a process
  // that has already exited and stop() could not reach the real one.
  if (kind_ == DavServerKind::kApache) {
    args = {"/usr/sbin/apache2", "-f", config.string(), "-DFOREGROUND"};
  } else {
    args = {"/usr/sbin/lighttpd", "-D", "-f", config.string()};
  }
  // These pointers lead into the strings of args, which must not be changed or destroyed before
  // execv.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string console = (folder_ / "console.log").string();
  // O_APPEND keeps the output of earlier attempts. O_CLOEXEC closes this descriptor at exec, while
  // the dup2 copies stay open.
  const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected(errno_text("open console log"));
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return std::unexpected(errno_text("fork"));
  }
  if (pid == 0) {
    // Asks the kernel for SIGTERM when the parent dies, so that a crashed test leaves no server
    // behind. A parent that died before prctl took effect would send no signal; a changed getppid
    // reveals that. The signal is tied to the thread that forked, so that thread must outlive the
    // server.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  pid_ = pid;
  return {};
}

std::expected<void, std::string> DavServer::wait_until_answering() {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  for (;;) {
    int status = 0;
    // Testing for an exit before each request ends the wait at once when the server dies. The
    // child is reaped here, so pid_ is cleared to keep stop() from signalling a number the kernel
    // may have reused. The status is the raw wait value: exit code 127 shows as 32512.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return std::unexpected("the server exited at start (status " + std::to_string(status) +
                             "); its log:\n" + server_log());
    }
    // Any HTTP answer, a 401 included, shows that the server is up.
    if (auto reply = request("OPTIONS", "/dav/", {}, {}, false); reply && reply->status > 0) {
      return {};
    }
    // Checked after the request, which has its own 10-second limit, so the wait can run past
    // kStartTimeout by about that much.
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("no answer on port " + std::to_string(port_) + "; its log:\n" +
                             server_log());
    }
    std::this_thread::sleep_for(50ms);
  }
}

void DavServer::stop() {
  // Besides making a second call harmless, this keeps -1 from reaching kill, where it would mean
  // every process the caller may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  // 0 means still running; the child's pid, or -1 on an error, ends the loop. After SIGKILL the
  // blocking waitpid reaps the child, so no zombie is left.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  pid_ = -1;
}

DavServer::~DavServer() {
  // The server goes first, or it could still write into the folder during the removal.
  stop();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string DavServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/dav/";
}

std::string DavServer::server_log() const {
  std::string log;
  for (const fs::path& path :
       {folder_ / "console.log", folder_ / "server.log", folder_ / "logs" / "server.log"}) {
    std::ifstream in(path, std::ios::binary);
    if (in) log += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return log;
}

// Sends one request on a fresh handle. The path goes into the URL as given, so it must start with
// a slash and be percent-encoded already. Any HTTP answer counts as success, 404 and 500 included;
// an error means that the exchange itself failed.
std::expected<DavReply, std::string> DavServer::request(std::string_view method,
                                                        std::string_view path,
                                                        std::vector<std::string> headers,
                                                        std::string_view body,
                                                        bool authenticate) const {
  global_curl_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("curl_easy_init failed");
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  const std::string verb(method);
  // curl would otherwise add a form content type and an Expect header of its own.
  headers.push_back("Expect:");
  // A name with nothing after the colon tells curl to leave that header out. The comparison is
  // case-sensitive, so callers must spell it exactly "Content-Type:".
  if (std::none_of(headers.begin(), headers.end(),
                   [](const std::string& h) { return h.starts_with("Content-Type:"); })) {
    headers.push_back("Content-Type:");
  }
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, curl_slist_free_all);
  DavReply reply;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  // An answer to HEAD may announce a length but has no body; without NOBODY curl would wait for
  // one.
  if (verb == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // CUSTOMREQUEST keeps the verb, which POSTFIELDS alone would turn into POST. curl does not copy
  // the data, so body must stay valid until perform returns; the explicit size lets it hold NUL
  // bytes.
  if (!body.empty() || verb == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (authenticate) {
    // With Basic as the only method allowed, curl sends the credentials in the first request
    // instead of waiting for a 401.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, username_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  }
  if (const CURLcode code = curl_easy_perform(c); code != CURLE_OK) {
    return std::unexpected(std::string(verb) + " " + url + ": " + curl_easy_strerror(code));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace tamblorix::provider_api::test
