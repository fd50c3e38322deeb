/*
 * Runs a real WebDAV server as a child process on a loopback port, with its files in a temporary
 * folder and a random password, and offers a small HTTP client to talk to it. start() prepares the
 * folder and password once, then launches the server and waits for its answer, trying again on a
 * new port when that fails. The configuration builders serve the same root folder under /dav and
 * require the same password file. stop() ends the child and is shared by the retry loop and the
 * destructor.
 */
#include "tamblorix/provider_api/testing/webdav_servers.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <system_error>

#include "tamblorix/base/testing/loopback.hpp"
#include "tamblorix/provider_api/http_library.hpp"

namespace tamblorix::provider_api::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kApacheModules = "/usr/lib/apache2/modules";
// How long a server may take to answer its first request, and to stop.
constexpr std::chrono::milliseconds kStartTimeout = 20s;
constexpr std::chrono::milliseconds kStopTimeout = 10s;
// Another process may take the free port between our probe and the server's bind.
constexpr int kLaunchAttempts = 5;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The high four bits come first, so the byte 0x3f becomes "3f".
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
  // The 20 digest bytes encode to 4 * 7 = 28 characters, and the extra byte holds the terminating
  // zero that EVP_EncodeBlock writes. The returned length leaves that zero out.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), SHA_DIGEST_LENGTH);
  return user + ":{SHA}" + std::string(reinterpret_cast<const char*>(encoded.data()), length) +
         "\n";
}

// Running as root (as CI does), the servers drop to www-data, which must own what they write.
std::expected<void, std::string> hand_to_server_user(const fs::path& path) {
  // Without root the server runs as the current user, who already owns the folders.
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
  // Each name fills both halves of the line: "dav" gives dav_module and mod_dav.so.
  for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
                             "auth_basic", "alias", "dav", "dav_fs"}) {
    c << "LoadModule " << module << "_module " << m << "/mod_" << module << ".so\n";
  }
  // Only a server started as root can switch user, so the lines are left out otherwise.
  if (::geteuid() == 0) c << "User www-data\nGroup www-data\n";
  // The lock database lives in a folder of its own that prepare() hands to the server user, since
  // the workers must write there. Access is denied for the whole file system first and then opened
  // for root/ alone, to users with a valid password.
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
  // The pattern matches /dav and /dav/x but not /davx, so WebDAV is switched on for the served
  // tree only.
  c << "alias.url = (\"/dav\" => \"" << f << "/root\")\n"
    << "$HTTP[\"url\"] =~ \"^/dav($|/)\" {\n"
    << "  webdav.activate = \"enable\"\n  webdav.is-readonly = \"disable\"\n}\n"
    << "auth.backend = \"htpasswd\"\n"
    << "auth.backend.htpasswd.userfile = \"" << f << "/htpasswd\"\n"
    << "auth.require = (\"/dav\" => (\"method\" => \"basic\", \"realm\" => \"dav\", "
    << "\"require\" => \"valid-user\"))\n";
  return c.str();
}

std::string nginx_config(const fs::path& folder, std::uint16_t port) {
  const std::string f = folder.string();
  std::ostringstream c;
  // The extra module supplies PROPFIND and OPTIONS, which nginx's own dav_methods does not offer.
  // "daemon off" keeps nginx in the foreground, so the spawned process is the server itself and
  // can be waited for and stopped.
  c << "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
    << "daemon off;\nworker_processes 2;\n"
    << "pid \"" << f << "/nginx.pid\";\n"
    << "error_log \"" << f << "/logs/server.log\" info;\n";
  if (::geteuid() == 0) c << "user www-data www-data;\n";
  // A body size of 0 turns off nginx's upload limit, which would otherwise refuse large PUT
  // requests.
  c << "events { worker_connections 512; }\n"
    << "http {\n  access_log off;\n  client_max_body_size 0;\n";
  // The temporary paths are moved into the test folder so that a server without root does not need
  // to write to system directories.
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    c << "  " << temp << "_temp_path \"" << f << "/uploads/" << temp << "\";\n";
  }
  // Both the location and the alias end in a slash, so /dav/a/b maps to root/a/b.
  c << "  server {\n    listen 127.0.0.1:" << port << ";\n"
    << "    location /dav/ {\n"
    << "      alias \"" << f << "/root/\";\n"
    << "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
    << "      dav_ext_methods PROPFIND OPTIONS;\n"
    << "      dav_access user:rw group:rw all:r;\n"
    << "      auth_basic \"dav\";\n"
    << "      auth_basic_user_file \"" << f << "/htpasswd\";\n"
    << "    }\n  }\n}\n";
  return c.str();
}

// libcurl may call this several times for one body, so the data is appended. It takes a return
// value other than the number of bytes offered as a write error and ends the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string_view to_string(DavServerKind kind) {
  switch (kind) {
    case DavServerKind::kApache:
      return "apache";
    case DavServerKind::kLighttpd:
      return "lighttpd";
    case DavServerKind::kNginx:
      return "nginx";
    case DavServerKind::kRclone:
      return "rclone";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "unknown";
}

// GoogleTest finds this function by argument lookup and then shows the server's name instead of a
// raw number.
void PrintTo(DavServerKind kind, std::ostream* os) { *os << to_string(kind); }

DavServer::DavServer(DavServerKind kind) : kind_(kind), folder_("tx-dav") {}

std::expected<std::unique_ptr<DavServer>, std::string> DavServer::start(DavServerKind kind) {
  std::unique_ptr<DavServer> server(new DavServer(kind));
  if (auto prepared = server->prepare(); !prepared) return std::unexpected(prepared.error());
  std::string failures;
  // Folder and password are kept between attempts, while launch() picks a new port and writes the
  // configuration for it. The errors are gathered, so a final failure reports what went wrong each
  // time.
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    auto launched = server->launch();
    if (launched) launched = server->wait_until_answering();
    if (launched) return server;
    failures += launched.error() + "\n";
    // The child of a failed attempt must be gone before the next launch, which uses the same
    // folder and log files. This also works when launch() failed before there was a child.
    server->stop();
  }
  return std::unexpected(std::string(to_string(kind)) + " did not start:\n" + failures);
}

std::expected<void, std::string> DavServer::prepare() {
  // mkdtemp makes the folder 0700; a server that dropped to www-data must still reach its root.
  if (::chmod(folder_.path().c_str(), 0711) != 0) return std::unexpected(errno_text("chmod"));
  // 12 random bytes become 24 hex digits, a password with no character that would need escaping in
  // the password file.
  std::array<unsigned char, 12> random{};
  if (RAND_bytes(random.data(), random.size()) != 1) return std::unexpected("no random password");
  password_ = hex(random.data(), random.size());
  // Only these folders are handed to the server user; the parent stays with the test's own user
  // and can merely be passed through.
  for (const char* sub : {"root", "lock", "logs", "uploads"}) {
    std::error_code ec;
    fs::create_directory(folder_ / sub, ec);
    if (ec) return std::unexpected("mkdir " + (folder_ / sub).string() + ": " + ec.message());
    if (auto handed = hand_to_server_user(folder_ / sub); !handed) return handed;
  }
  base::testing::write_file(folder_ / "htpasswd", htpasswd_line(username_, password_));
  // The server's workers read the password file as www-data.
  if (::chmod((folder_ / "htpasswd").c_str(), 0644) != 0) {
    return std::unexpected(errno_text("chmod htpasswd"));
  }
  return {};
}

std::expected<void, std::string> DavServer::launch() {
  // Chosen again for every attempt, because a port lost to another process would fail again. The
  // configuration or the command line below must carry this same number.
  port_ = base::testing::unused_loopback_port();
  const fs::path config = folder_ / "server.conf";
  const std::string f = folder_.path().string();
  std::vector<std::string> argv;
  switch (kind_) {
    case DavServerKind::kApache:
      base::testing::write_file(config, apache_config(folder_.path(), port_));
      // The foreground option keeps Apache attached as the direct child; -D does the same for
      // lighttpd below.
      argv = {"/usr/sbin/apache2", "-f", config.string(), "-DFOREGROUND"};
      break;
    case DavServerKind::kLighttpd:
      base::testing::write_file(config, lighttpd_config(folder_.path(), port_));
      argv = {"/usr/sbin/lighttpd", "-D", "-f", config.string()};
      break;
    case DavServerKind::kNginx:
      base::testing::write_file(config, nginx_config(folder_.path(), port_));
      // -e: where nginx writes before it has read its configuration.
      argv = {"/usr/sbin/nginx", "-e", f + "/logs/early.log", "-p", f, "-c", config.string()};
      break;
    case DavServerKind::kRclone:
      // The credentials come from the password file, never from the command line. Its
      // directory cache sees what goes through the server; tests change the store through it.
      argv = {"/usr/bin/rclone", "serve",     "webdav",
              f + "/root",       "--addr",    "127.0.0.1:" + std::to_string(port_),
              "--baseurl",       "/dav",      "--htpasswd",
              f + "/htpasswd",   "--config",  f + "/rclone.conf",
              "--log-file",      f + "/logs/server.log"};
      break;
  }
  // SIGTERM, on which the server stops its own workers too.
  auto process = base::testing::ChildProcess::spawn(
      {.argv = std::move(argv), .output = folder_ / "console.log", .parent_death_signal = SIGTERM});
  if (!process) return std::unexpected(process.error());
  // The child is stored only after a successful spawn, so process_ is empty whenever there is
  // nothing to stop.
  process_.emplace(std::move(*process));
  return {};
}

// launch() must have succeeded first, since process_ is dereferenced here. The server log goes
// into the error text because the temporary folder may not outlast the failure.
std::expected<void, std::string> DavServer::wait_until_answering() {
  // Any HTTP answer, a 401 included, shows that the server is up.
  auto answering = process_->wait_until(
      [this] { return base::testing::answers_http(port_, "/dav/"); }, kStartTimeout);
  if (!answering) {
    return std::unexpected("port " + std::to_string(port_) + ": " + answering.error() +
                           "; its log:\n" + server_log());
  }
  // Another test's server may have taken the port between its choice and this server's bind:
  // it answers too, but refuses this server's password.
  auto ours = request("OPTIONS", "/dav/");
  // Any status but 401 counts as this server's answer, so even an error such as 405 passes: the
  // password was accepted.
  if (!ours || ours->status == 401) {
    return std::unexpected("port " + std::to_string(port_) +
                           " answers without this server's password; its log:\n" + server_log());
  }
  return {};
}

// Can be called again without harm, as a second call finds process_ empty.
void DavServer::stop() {
  if (process_) process_->stop(kStopTimeout);
  process_.reset();
}

DavServer::~DavServer() { stop(); }

// Meaningful only after start() has returned the server, because each launch attempt changes the
// port.
std::string DavServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/dav/";
}

// Joins the console output with the log files of all kinds. Apache logs to the folder itself and
// the others to logs/, so a given server fills only some of these paths.
std::string DavServer::server_log() const {
  std::string log;
  for (const fs::path& path :
       {folder_ / "console.log", folder_ / "server.log", folder_ / "logs" / "server.log",
        folder_ / "logs" / "early.log"}) {
    log += base::testing::read_file(path);
  }
  return log;
}

// Any HTTP status is a successful reply, including 4xx and 5xx, and the error value is kept for
// transfers that fail. Turning authenticate off sends the request without the password, so a test
// can see the refusal.
std::expected<DavReply, std::string> DavServer::request(std::string_view method,
                                                        std::string_view path,
                                                        std::vector<std::string> headers,
                                                        std::string_view body,
                                                        bool authenticate) const {
  // libcurl is set up as the providers in this process need it, whoever comes first.
  init_http_library();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("curl_easy_init failed");
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  const std::string verb(method);
  // curl would otherwise add a form content type and an Expect header of its own.
  headers.push_back("Expect:");
  // A content type given by the caller is kept; the comparison is case-sensitive, so it must be
  // spelled exactly this way.
  if (std::none_of(headers.begin(), headers.end(),
                   [](const std::string& h) { return h.starts_with("Content-Type:"); })) {
    headers.push_back("Content-Type:");
  }
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  // libcurl does not copy the list, so it has to live until the transfer is over. The owner frees
  // it on every return path.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, curl_slist_free_all);
  DavReply reply;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // This sets only the word sent as the method. How libcurl handles the bodies still depends on
  // the options below.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  // Without this libcurl would wait for the body that a HEAD response announces but does not
  // carry.
  if (verb == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  // An empty PUT goes this way too, so that it is sent with a length of 0. libcurl keeps only the
  // pointer, so the body must stay valid until the transfer ends. The explicit size lets it
  // contain zero bytes.
  if (!body.empty() || verb == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (authenticate) {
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
