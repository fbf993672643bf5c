#include "httpclient/httpclient.h"

#include "base/strings.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "base/files.h"
#include "base/format.h"
#include "base/http_status.h"
#include "base/url.h"
#include "httpclient/httpclient_platform.h"

namespace kestrovan::httpclient {
namespace {

// Response headers beyond this are refused: a peer must not be able to make
// us hold an unbounded amount of memory before the body even starts.
constexpr size_t kMaxHeaderBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;
constexpr long kMaxIdleConnections = 64;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::mutex& DefaultCAMutex() {
  static std::mutex mu;
  return mu;
}
std::string& DefaultCAFile() {
  static std::string path;
  return path;
}

// Trust anchors parsed once per process rather than once per connection:
// reading a system bundle of some hundred certificates takes milliseconds,
// and they would land in the TLS phase of every fresh connection's timing.
// A store is read again when its bundle file changes (size or time), so a
// long-running application sees updated anchors.
class TrustStores {
 public:
  static TrustStores& Get() {
    static TrustStores* stores = new TrustStores();  // outlives every request
    return *stores;
  }

  // The store for a bundle file and a hashed directory (either may be
  // empty), with a reference for the caller; nullptr when the bundle cannot
  // be read (libcurl then reads it itself and reports why).
  X509_STORE* For(const std::string& file, const std::string& dir) {
    std::error_code ec;
    Stamp stamp{};
    if (!file.empty()) {
      stamp.size = std::filesystem::file_size(file, ec);
      if (!ec) stamp.time = std::filesystem::last_write_time(file, ec);
      if (ec) return nullptr;
    }
    std::lock_guard lock(mu_);
    Entry& e = entries_[file + '\n' + dir];
    if (e.store == nullptr || e.stamp.size != stamp.size || e.stamp.time != stamp.time) {
      X509_STORE* store = Load(file, dir);
      if (store == nullptr) return nullptr;
      if (e.store != nullptr) X509_STORE_free(e.store);  // connections keep their references
      e.store = store;
      e.stamp = stamp;
    }
    X509_STORE_up_ref(e.store);
    return e.store;
  }

 private:
  struct Stamp {
    uintmax_t size = 0;
    std::filesystem::file_time_type time{};
  };
  struct Entry {
    X509_STORE* store = nullptr;
    Stamp stamp;
  };

  // What libcurl would set up for the same two settings.
  static X509_STORE* Load(const std::string& file, const std::string& dir) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    if ((!file.empty() && X509_STORE_load_file(store, file.c_str()) != 1) ||
        (!dir.empty() && X509_STORE_load_path(store, dir.c_str()) != 1)) {
      X509_STORE_free(store);
      return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    return store;
  }

  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

bool TLSBackendIsOpenSSL() {
  static const bool openssl = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v != nullptr && v->ssl_version != nullptr &&
           std::string_view(v->ssl_version).starts_with("OpenSSL/");
  }();
  return openssl;
}

// Hands a connection's TLS context the cached store (the reference taken
// for it goes with it).
CURLcode UseStore(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// A curl share handle holding a connection cache, with the locks curl
// needs when handles of several threads use it.
class Share {
 public:
  Share() {
    sh_ = curl_share_init();
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Share() { curl_share_cleanup(sh_); }
  CURLSH* get() const { return sh_; }

  // The process-wide pool; never destroyed, so handles that outlive static
  // destruction stay valid.
  static Share* Process() {
    static Share* s = new Share();
    return s;
  }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->mu_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->mu_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data d) {
    size_t i = static_cast<size_t>(d);
    return i < kLocks ? i : 0;
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* sh_ = nullptr;
  std::mutex mu_[kLocks];
};

struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

// What the ctx hook and the request loop share. The hook may run on another
// thread after the request returned, so it holds this by shared pointer and
// only touches the multi handle while `multi` is still set.
struct Abort {
  std::mutex mu;
  CURLM* multi = nullptr;
  std::atomic<bool> stop{false};
};

// Per-request state the curl callbacks write into.
struct Exchange {
  const Request* req = nullptr;
  const Options* options = nullptr;
  Response* resp = nullptr;
  Abort* abort = nullptr;
  bool following = false;
  size_t header_bytes = 0;
  bool headers_done = false;  // OnHeaders has been called (or skipped)
  bool stopped_by_caller = false;
  bool headers_too_large = false;
  bool body_too_large = false;
  bool body_source_failed = false;
  // A connection refused by Options::OnlyAddress, to this address.
  std::string refused_address;
  int64_t sent = 0;
  // The cached trust store the handle was given, held until the request ends.
  struct FreeStore {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  };
  std::unique_ptr<X509_STORE, FreeStore> trust;
};

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// Called once the final response's headers are in: lets the caller look at
// them and decide whether the body is wanted.
bool FireHeaders(Exchange* x) {
  if (x->headers_done) return true;
  x->headers_done = true;
  x->resp->Received = true;
  CompleteHeaders(x->resp);
  if (x->req->OnHeaders && !x->req->OnHeaders(*x->resp)) {
    x->stopped_by_caller = true;
    x->resp->Stopped = true;
    return false;
  }
  return true;
}

size_t OnHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (x->abort->stop.load()) return 0;
  x->header_bytes += len;
  if (x->header_bytes > kMaxHeaderBytes) {
    x->headers_too_large = true;
    return 0;
  }
  std::string_view line(data, len);
  Response& r = *x->resp;
  switch (ApplyHeaderLine(line, &r)) {
    case HeaderLine::kBlank: {
      int code = r.StatusCode;
      if (code >= 100 && code < 200) return len;  // interim response
      if (x->following && code >= 300 && code < 400 && r.Get("Location")) return len;
      return FireHeaders(x) ? len : 0;
    }
    default:
      return len;
  }
}

size_t OnBodyData(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (x->abort->stop.load()) return 0;
  if (!FireHeaders(x)) return 0;
  int64_t cap = x->options->MaxBodyBytes;
  if (cap > 0 && x->resp->BodyBytes + static_cast<int64_t>(len) > cap) {
    x->body_too_large = true;
    return 0;
  }
  x->resp->BodyBytes += static_cast<int64_t>(len);
  if (x->req->OnBody && !x->req->OnBody(std::string_view(data, len))) {
    x->stopped_by_caller = true;
    x->resp->Stopped = true;
    return 0;
  }
  return len;
}

size_t OnBodyRead(char* buf, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (x->abort->stop.load()) return CURL_READFUNC_ABORT;
  int64_t left = x->req->BodyLength - x->sent;
  if (left <= 0) return 0;
  size_t want = size * n;
  if (static_cast<int64_t>(want) > left) want = static_cast<size_t>(left);
  int64_t got = x->req->BodySource ? x->req->BodySource(buf, want) : 0;
  if (got < 0 || static_cast<size_t>(got) > want) {
    x->body_source_failed = true;
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    // The source ran dry before the declared length: curl would otherwise
    // wait for bytes that never come.
    x->body_source_failed = true;
    return CURL_READFUNC_ABORT;
  }
  x->sent += got;
  x->resp->SentBodyBytes = x->sent;
  if (x->sent == x->req->BodyLength) {
    x->resp->Timing.RequestWritten =
        std::chrono::duration_cast<base::Duration>(base::MonoNow() - x->resp->Timing.Start);
  }
  return static_cast<size_t>(got);
}

bool SameAddress(const base::ipaddr::Address& a, const base::ipaddr::Address& b) {
  base::ipaddr::Address x = a.Unmap(), y = b.Unmap();
  return x.v4 == y.v4 && x.b == y.b;
}

// Every connection of a request with Options::OnlyAddress is opened here,
// so none reaches another address whatever the URL's host turned into.
curl_socket_t OpenAllowedSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* x = static_cast<Exchange*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  std::string text = base::ipaddr::SocketAddressText(&address->addr, address->addrlen);
  auto ip = base::ipaddr::Parse(text);
  if (!ip || !SameAddress(*ip, *x->options->OnlyAddress)) {
    x->refused_address = text.empty() ? "an address of another family" : text;
    return CURL_SOCKET_BAD;
  }
  intptr_t s = openStreamSocket(address->family, address->socktype, address->protocol);
  if (s == -1) return CURL_SOCKET_BAD;
  return static_cast<curl_socket_t>(s);
}

base::Duration Micros(CURL* e, CURLINFO info) {
  curl_off_t v = 0;
  if (curl_easy_getinfo(e, info, &v) != CURLE_OK) return base::Duration(0);
  return std::chrono::microseconds(v);
}

std::string HostOf(const std::string& url) {
  auto u = base::ParseRequestURL(url);
  if (!u.ok()) return url;
  return u->Hostname();
}

std::string SchemeOf(const std::string& url) {
  size_t p = url.find("://");
  if (p == std::string::npos || url.find_first_of("/?#") < p) return std::string();
  return base::AsciiLower(url.substr(0, p));
}

// When curl failed on an unsupported protocol right after a redirect: the
// redirect it refused to follow, and why; else no error.
base::Error RefusedRedirect(CURLcode rc, const Exchange& x) {
  const Response& r = *x.resp;
  if (rc != CURLE_UNSUPPORTED_PROTOCOL || !x.following || r.StatusCode < 300 ||
      r.StatusCode > 399) {
    return base::Error();
  }
  auto loc = r.Get("Location");
  std::string to = loc ? SchemeOf(*loc) : std::string();
  if (to.empty()) return base::Error();
  if (to == "http" && SchemeOf(x.req->URL) == "https") {
    return base::Errorf("redirect to %q refused: %w", *loc, ErrTLSDropped());
  }
  return base::Error::Wrap(
      base::Format("redirect to %q refused: unsupported protocol scheme %q", *loc, to),
      base::ErrInvalidURL());
}

// The curl results of a secure handshake that failed (other than
// verification of the peer and loading the trusted certificates).
bool IsHandshakeFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// What kind of failure a curl result is.
base::ErrorKind KindOf(CURLcode rc, CURL* e) {
  long os_errno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return base::ErrorKind::kNameNotFound;
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) return base::ErrorKind::kRefused;
      if (os_errno == ETIMEDOUT) return base::ErrorKind::kTimedOut;
      return base::ErrorKind::kIO;
    case CURLE_OPERATION_TIMEDOUT:
      return base::ErrorKind::kTimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return base::ErrorKind::kInvalidInput;
    default:
      return IsHandshakeFailure(rc) || rc == CURLE_PEER_FAILED_VERIFICATION ||
                     rc == CURLE_SSL_CACERT_BADFILE
                 ? base::ErrorKind::kTLS
                 : base::ErrorKind::kIO;
  }
}

// The stable reason text for a curl failure.
std::string Reason(CURLcode rc, CURL* e, const char* errbuf, const Request& req, const Options& o,
                   const Exchange& x) {
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  long os_errno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  if (IsHandshakeFailure(rc)) return "tls: handshake failed: " + detail;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "lookup " + HostOf(req.URL) + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "proxy lookup: no such host (" + detail + ")";
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) return "connect: connection refused";
      if (os_errno != 0) return "connect: " + base::ErrnoText(static_cast<int>(os_errno));
      return "connect: " + detail;
    case CURLE_OPERATION_TIMEDOUT:
      if (o.ConnectTimeout.count() > 0 && Micros(e, CURLINFO_CONNECT_TIME_T).count() == 0) {
        return "timeout: no connection within " + base::DurationString(o.ConnectTimeout);
      }
      if (o.Timeout.count() > 0) {
        return "timeout: no complete response within " + base::DurationString(o.Timeout);
      }
      return "timeout: " + detail;
    case CURLE_PEER_FAILED_VERIFICATION:
      return "tls: certificate verification failed: " + detail;
    case CURLE_SSL_CACERT_BADFILE:
      return "tls: cannot load trusted certificates: " + detail;
    case CURLE_GOT_NOTHING:
      return "server closed the connection without a response";
    case CURLE_PARTIAL_FILE:
      return base::Format("unexpected EOF: body ended after %d of %d bytes", x.resp->BodyBytes,
                          x.resp->ContentLength);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (os_errno == ECONNRESET) return "connection reset by peer";
      if (os_errno == EPIPE) return "broken pipe: the server closed the connection";
      return "connection error: " + detail;
    case CURLE_TOO_MANY_REDIRECTS:
      return base::Format("stopped after %d redirects", kMaxRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return base::Format("unsupported protocol scheme %q", SchemeOf(req.URL));
    case CURLE_OUT_OF_MEMORY:
      // What curl reports for a response header line over its 100 KiB limit.
      if (!x.headers_done) return "a response header line exceeds 100 KiB";
      return detail;
    case CURLE_URL_MALFORMAT:
      return "invalid URL: " + detail;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "http2: " + detail;
    case CURLE_WEIRD_SERVER_REPLY:
      return "malformed HTTP response: " + detail;
    default:
      return detail;
  }
}

// The TLS library sets itself up lazily on its first context (algorithm
// tables, the random generator's seed): a few milliseconds that would land
// in the TLS phase of a process's first connection. Done once, up front.
void WarmTLS() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!TLSBackendIsOpenSSL()) return;
    if (SSL_CTX* ctx = SSL_CTX_new(TLS_client_method())) {
      if (SSL* ssl = SSL_new(ctx)) SSL_free(ssl);
      SSL_CTX_free(ctx);
    }
  });
}

// libcurl's built-in bundle file and hashed directory (either may be
// empty).
struct TrustPaths {
  std::string file, dir;
};
const TrustPaths& BuiltInTrustPaths() {
  static const TrustPaths paths = [] {
    TrustPaths p;
    CURL* e = curl_easy_init();
    char* file = nullptr;
    char* dir = nullptr;
    if (e != nullptr && curl_easy_getinfo(e, CURLINFO_CAINFO, &file) == CURLE_OK &&
        curl_easy_getinfo(e, CURLINFO_CAPATH, &dir) == CURLE_OK) {
      p.file = file != nullptr ? file : "";
      p.dir = dir != nullptr ? dir : "";
    }
    if (e != nullptr) curl_easy_cleanup(e);
    return p;
  }();
  return paths;
}

// The cached store for a handle whose bundle is `ca` (empty: the built-in
// one; the built-in hashed directory applies either way, as in libcurl),
// with a reference for the caller; nullptr where the cache cannot serve
// (another TLS library, no trust anchors configured, an unreadable bundle).
X509_STORE* CachedTrust(const std::string& ca) {
  if (!TLSBackendIsOpenSSL()) return nullptr;
  const TrustPaths& builtin = BuiltInTrustPaths();
  const std::string& file = ca.empty() ? builtin.file : ca;
  if (file.empty() && builtin.dir.empty()) return nullptr;
  return TrustStores::Get().For(file, builtin.dir);
}

std::string ConfiguredCA(const Options& o) {
  if (!o.CAFile.empty()) return o.CAFile;
  std::lock_guard lock(DefaultCAMutex());
  return DefaultCAFile();
}

// The handle's trust anchors from the process's cache instead of its own
// reading of the files; left as it is where the cache cannot serve.
void UseCachedTrust(CURL* e, const std::string& ca, Exchange* x) {
  X509_STORE* store = CachedTrust(ca);
  if (store == nullptr) return;
  x->trust.reset(store);
  if (curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &UseStore) != CURLE_OK) {
    x->trust.reset();
    return;
  }
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, store);
  curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
}

void Configure(CURL* e, CURLSH* share, const Options& o, const Request& req, Exchange* x,
               char* errbuf, curl_slist* headers) {
  curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // What was asked for over TLS is never continued in the clear.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                   SchemeOf(req.URL) == "https" ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // Every new connection resolves afresh: a name lookup is part of what is
  // measured, and a stale address must not outlive a DNS change.
  curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  std::string ca = ConfiguredCA(o);
  if (!ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
  UseCachedTrust(e, ca, x);
  curl_easy_setopt(e, CURLOPT_USERAGENT, o.UserAgent.empty() ? "kestrovan" : o.UserAgent.c_str());
  if (o.Timeout.count() > 0) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(o.Timeout).count();
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
  }
  if (o.ConnectTimeout.count() > 0) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(o.ConnectTimeout).count();
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms > 0 ? ms : 1));
  }
  if (o.FollowRedirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  if (o.NoProxy) {
    // An empty proxy overrides the environment's.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  }
  if (o.OnlyAddress) {
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &OpenAllowedSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, x);
    // A pooled connection was checked for some other request, if at all.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (o.MaxBodyBytes > 0) {
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.MaxBodyBytes));
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBodyData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, x);

  if (req.BodyLength >= 0) {
    // A large body is read in bigger pieces than libcurl's 64 KB: fewer
    // polls and sends per byte, a tenth less CPU on a fast upload.
    constexpr long kBigUploadBuffer = 512L * 1024;
    if (req.BodyLength > kBigUploadBuffer) {
      curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kBigUploadBuffer);
    }
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.BodyLength));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &OnBodyRead);
    curl_easy_setopt(e, CURLOPT_READDATA, x);
    if (req.Method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  } else if (req.Method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.Method != "GET" && !req.Method.empty()) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
}

// Runs the transfer on `h` until it ends or `ctx` does; true when curl
// finished it (its result in *rc), false when the context stopped it.
bool Drive(const base::Context& ctx, Handle h, const std::shared_ptr<Abort>& abort, char* errbuf,
           CURLcode* rc) {
  curl_multi_add_handle(h.multi, h.easy);
  {
    std::lock_guard lock(abort->mu);
    abort->multi = h.multi;
  }
  base::DoneHook hook = ctx.OnDone([abort] {
    abort->stop.store(true);
    std::lock_guard lock(abort->mu);
    if (abort->multi) curl_multi_wakeup(abort->multi);
  });

  bool finished = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi, &running);
    if (mc != CURLM_OK) {
      *rc = CURLE_FAILED_INIT;
      std::snprintf(errbuf, CURL_ERROR_SIZE, "%s", curl_multi_strerror(mc));
      finished = true;
      break;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(h.multi, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        *rc = m->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) {
      finished = true;
      break;
    }
    if (abort->stop.load()) break;
    curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr);
  }
  hook.Release();
  {
    std::lock_guard lock(abort->mu);
    abort->multi = nullptr;
  }
  return finished;
}

std::string ProtoText(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0:
      return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "HTTP/2.0";
    case CURL_HTTP_VERSION_3:
      return "HTTP/3.0";
    default:
      return "";
  }
}

}  // namespace

HeaderLine ApplyHeaderLine(std::string_view line, Response* r) {
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after 1xx or a followed redirect): forget the
    // previous one's headers.
    r->Headers.clear();
    r->ContentLength = -1;
    r->StatusCode = 0;
    r->Status.clear();
    std::string text = Trim(line);
    size_t sp = text.find(' ');
    if (sp != std::string::npos) {
      r->Status = Trim(text.substr(sp + 1));
      int code = 0;
      auto res = std::from_chars(r->Status.data(), r->Status.data() + r->Status.size(), code);
      if (res.ec == std::errc() && code >= 100 && code <= 999) r->StatusCode = code;
    }
    return HeaderLine::kStatus;
  }
  if (line == "\r\n" || line == "\n") return HeaderLine::kBlank;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeaderLine::kIgnored;
  r->Headers.push_back({Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  return HeaderLine::kField;
}

void CompleteHeaders(Response* r) {
  std::string code = std::to_string(r->StatusCode);
  if (r->Status.empty() || r->Status == code) {
    std::string_view phrase = base::HTTPStatusText(r->StatusCode);
    r->Status = code;
    if (!phrase.empty()) r->Status += " " + std::string(phrase);
  }
  r->ContentLength = -1;
  if (auto cl = r->Get("Content-Length")) {
    int64_t v = -1;
    auto res = std::from_chars(cl->data(), cl->data() + cl->size(), v);
    if (res.ec == std::errc() && res.ptr == cl->data() + cl->size() && v >= 0) {
      r->ContentLength = v;
    }
  }
}

const base::Error& ErrTLSDropped() {
  static const base::Error e(base::ErrorKind::kTLS, "it leaves https for plain http");
  return e;
}

const base::Error& ErrAddressNotAllowed() {
  static const base::Error e(base::ErrorKind::kNotPermitted,
                             "not the address this request may connect to");
  return e;
}

const base::Error& ErrBodyTooLarge() {
  static const base::Error e(base::ErrorKind::kIO, "response body too large");
  return e;
}

void SetDefaultCAFile(std::string path) {
  std::lock_guard lock(DefaultCAMutex());
  DefaultCAFile() = std::move(path);
}

std::optional<std::string> Response::Get(std::string_view name) const {
  for (const auto& h : Headers) {
    if (base::AsciiEqualFold(h.Name, name)) return h.Value;
  }
  return std::nullopt;
}

struct Client::Pool {
  std::mutex mu;
  std::vector<Handle> idle;
  std::unique_ptr<Share> own;
  Share* share = nullptr;

  Handle Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Handle h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    Handle h{curl_easy_init(), curl_multi_init()};
    // The idle-connection limit is taken from the multi handle that returns
    // a connection; curl's default (4 per transfer) would close connections
    // of the shared pool as soon as a few requests run at once.
    if (h.multi) curl_multi_setopt(h.multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    return h;
  }
  void Give(Handle h) {
    curl_easy_reset(h.easy);
    std::lock_guard lock(mu);
    idle.push_back(h);
  }
  ~Pool() {
    for (auto& h : idle) {
      curl_multi_cleanup(h.multi);
      curl_easy_cleanup(h.easy);
    }
  }
};

Client::Client(Options options) : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  GlobalInit();
  if (options_.SharedPool) {
    pool_->share = Share::Process();
  } else {
    pool_->own = std::make_unique<Share>();
    pool_->share = pool_->own.get();
  }
  // The trust anchors are read now, so no request's timing holds that.
  if (X509_STORE* store = CachedTrust(ConfiguredCA(options_))) X509_STORE_free(store);
  WarmTLS();
}

Client::~Client() {
  // Handles go before the share they point at.
  std::unique_ptr<Share> own = std::move(pool_->own);
  pool_.reset();
}

base::Error Client::Do(const base::Context& ctx, const Request& req, Response* out) {
  *out = Response{};
  const std::string method = req.Method.empty() ? "GET" : req.Method;
  auto fail = [&](base::ErrorKind kind, const std::string& reason) {
    std::string text = method + " " + req.URL + ": " + reason;
    // A URL curl cannot use is an address problem like any other.
    if (kind == base::ErrorKind::kInvalidInput) {
      return base::Error::Wrap(std::move(text), base::ErrInvalidURL());
    }
    return base::Error(kind, std::move(text));
  };
  if (auto err = ctx.Err()) return base::Errorf("%s %s: %w", method, req.URL, err);
  if (req.BodyLength >= 0 && req.BodyLength > 0 && !req.BodySource) {
    return base::Error(base::ErrorKind::kInvalidInput,
                       method + " " + req.URL + ": request body has no source");
  }

  Handle h = pool_->Take();
  if (!h.easy || !h.multi) {
    if (h.multi) curl_multi_cleanup(h.multi);
    if (h.easy) curl_easy_cleanup(h.easy);
    return fail(base::ErrorKind::kIO, "cannot create a transfer handle");
  }

  auto abort = std::make_shared<Abort>();
  Exchange x;
  x.req = &req;
  x.options = &options_;
  x.resp = out;
  x.abort = abort.get();
  x.following = options_.FollowRedirects;

  curl_slist* headers = nullptr;
  for (const auto& hd : req.Headers) {
    headers = curl_slist_append(headers, (hd.Name + ": " + hd.Value).c_str());
  }
  if (req.BodyLength >= 0) {
    // No "Expect: 100-continue" round trip (curl waits up to a second for
    // it on large bodies, which would distort upload timings).
    headers = curl_slist_append(headers, "Expect:");
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  Configure(h.easy, pool_->share->get(), options_, req, &x, errbuf, headers);

  out->Timing.Start = base::MonoNow();
  CURLcode rc = CURLE_OK;
  bool finished = Drive(ctx, h, abort, errbuf, &rc);

  // Timings and connection facts, whatever the outcome.
  Timings& t = out->Timing;
  t.NameLookup = Micros(h.easy, CURLINFO_NAMELOOKUP_TIME_T);
  t.Connect = Micros(h.easy, CURLINFO_CONNECT_TIME_T);
  t.TLSHandshake = Micros(h.easy, CURLINFO_APPCONNECT_TIME_T);
  t.PreTransfer = Micros(h.easy, CURLINFO_PRETRANSFER_TIME_T);
  t.FirstByte = Micros(h.easy, CURLINFO_STARTTRANSFER_TIME_T);
  t.Total = Micros(h.easy, CURLINFO_TOTAL_TIME_T);
  if (!finished) {
    t.Total = std::chrono::duration_cast<base::Duration>(base::MonoNow() - t.Start);
  }
  long connects = 0;
  curl_easy_getinfo(h.easy, CURLINFO_NUM_CONNECTS, &connects);
  t.NewConnections = connects;
  long version = 0;
  curl_easy_getinfo(h.easy, CURLINFO_HTTP_VERSION, &version);
  out->Proto = ProtoText(version);
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(h.easy, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(h.easy, CURLINFO_PRIMARY_PORT, &port);
  if (ip && *ip) {
    std::string a = ip;
    out->RemoteAddress =
        (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + std::to_string(port);
  }
  if (finished && rc == CURLE_OK) FireHeaders(&x);

  // The outcome, decided before the handle goes back to the pool (another
  // thread may take it at once).
  base::Error result;
  if (!finished || (rc != CURLE_OK && !x.stopped_by_caller && abort->stop.load())) {
    base::Error err = ctx.Err();
    if (!err) err = base::Canceled();
    result = base::Errorf("%s %s: %w", method, req.URL, err);
  } else if (rc == CURLE_OK || x.stopped_by_caller) {
    result = base::Error();
  } else if (x.headers_too_large) {
    result = fail(base::ErrorKind::kIO, "response headers exceed 256 KiB");
  } else if (x.body_too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    result = base::Error::Wrap(base::Format("%s %s: response body exceeds %d bytes", method,
                                            req.URL, options_.MaxBodyBytes),
                               ErrBodyTooLarge());
  } else if (!x.refused_address.empty() && rc == CURLE_COULDNT_CONNECT) {
    result =
        base::Error::Wrap(base::Format("%s %s: connection to %s not opened: %s", method, req.URL,
                                       x.refused_address, ErrAddressNotAllowed().message()),
                          ErrAddressNotAllowed());
  } else if (auto refused = RefusedRedirect(rc, x)) {
    result = base::Errorf("%s %s: %w", method, req.URL, refused);
  } else if (x.body_source_failed) {
    result = fail(base::ErrorKind::kIO, "request body source failed");
  } else {
    result = fail(KindOf(rc, h.easy), Reason(rc, h.easy, errbuf, req, options_, x));
  }

  curl_multi_remove_handle(h.multi, h.easy);
  curl_slist_free_all(headers);
  pool_->Give(h);
  return result;
}

base::Error Client::Get(const base::Context& ctx, const std::string& url, Response* out,
                        std::string* body, size_t limit) {
  body->clear();
  Request req;
  req.URL = url;
  req.OnBody = [&](std::string_view chunk) {
    size_t room = limit - body->size();
    if (chunk.size() > room) {
      body->append(chunk.substr(0, room));
      return false;
    }
    body->append(chunk);
    return true;
  };
  return Do(ctx, req, out);
}

}  // namespace kestrovan::httpclient

namespace kestrovan::httpclient {
namespace {

// DER bytes of one PEM block; empty when it does not decode.
std::string PemBody(std::string_view pem) {
  const std::string_view begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  size_t b = pem.find(begin), e = pem.find(end);
  if (b == std::string_view::npos || e == std::string_view::npos || e < b) return {};
  std::string b64;
  for (char c : pem.substr(b + begin.size(), e - b - begin.size())) {
    if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
  }
  if (b64.empty() || b64.size() % 4 != 0) return {};
  std::string der(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as output bytes.
  size_t pad = b64.size() >= 2 && b64[b64.size() - 2] == '=' ? 2 : b64.back() == '=' ? 1 : 0;
  der.resize(static_cast<size_t>(n) - pad);
  return der;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace

std::vector<std::string> ParseAltNames(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string item = Trim(text.substr(0, comma));
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    for (std::string_view kind : {"DNS:", "IP Address:", "IP:"}) {
      if (item.compare(0, kind.size(), kind) == 0) {
        std::string name = Trim(std::string_view(item).substr(kind.size()));
        if (!name.empty()) out.push_back(name);
        break;
      }
    }
  }
  return out;
}

base::Result<PeerCertificate> ReadPeerCertificate(const base::Context& ctx, const std::string& url,
                                                  base::Duration timeout) {
  GlobalInit();
  if (auto err = ctx.Err()) return base::Errorf("certificate of %s: %w", url, err);
  Handle h{curl_easy_init(), curl_multi_init()};
  auto cleanup = [&] {
    if (h.multi && h.easy) curl_multi_remove_handle(h.multi, h.easy);
    if (h.multi) curl_multi_cleanup(h.multi);
    if (h.easy) curl_easy_cleanup(h.easy);
  };
  if (!h.easy || !h.multi) {
    cleanup();
    return base::Error(base::ErrorKind::kIO,
                       "certificate of " + url + ": cannot create a transfer handle");
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
  // Reading the certificate is the point: it is the one verification
  // rejected, so it cannot be verified here.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  if (ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));

  auto abort = std::make_shared<Abort>();
  CURLcode rc = CURLE_OK;
  bool finished = Drive(ctx, h, abort, errbuf, &rc);
  if (!finished) {
    cleanup();
    base::Error err = ctx.Err();
    if (!err) err = base::Canceled();
    return base::Errorf("certificate of %s: %w", url, err);
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    base::ErrorKind kind = KindOf(rc, e);
    cleanup();
    return base::Error(kind, "certificate of " + url + ": " + detail);
  }
  curl_certinfo* info = nullptr;
  PeerCertificate out;
  if (curl_easy_getinfo(e, CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
      info->num_of_certs > 0) {
    for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
      std::string_view field(item->data);
      size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = field.substr(0, colon), value = field.substr(colon + 1);
      if (key == "Subject") out.Subject = Trim(value);
      if (key == "X509v3 Subject Alternative Name") out.Names = ParseAltNames(value);
      if (key == "Cert") out.SHA256 = Sha256Hex(PemBody(value));
    }
  }
  cleanup();
  if (out.SHA256.empty()) {
    return base::Error(base::ErrorKind::kTLS,
                       "certificate of " + url + ": the server presented no certificate");
  }
  return out;
}

}  // namespace kestrovan::httpclient
