// A tiny client for the local service's tests: plain cpp-httplib requests,
// nothing of the application's own client, so the tests check the wire.
#pragma once

#include <httplib.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "localservice/LocalService.h"

namespace movari::local::testing {

// One reply copied into plain values, so it outlives the client that fetched it. With
// transportError set, no HTTP reply came: status stays 0, and headers and body stay empty.
struct WireReply {
  bool transportError = false;
  int status = 0;
  httplib::Headers headers;
  std::string body;

  // An absent header and one sent with an empty value both give an empty string; hasHeader() tells
  // them apart.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
  // The false turns exceptions off: a malformed body gives a discarded value, for which
  // is_object() is false.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  // A body of {"error": 5} gives 5; {"error": "5"}, a missing key or a body that is not a JSON
  // object gives -1.
  int error() const {
    auto j = json();
    return j.is_object() && j.contains("error") && j["error"].is_number() ? j["error"].get<int>()
                                                                          : -1;
  }
};

// The Result may be dereferenced only when it holds a response, hence the early return.
inline WireReply toWire(const httplib::Result& res) {
  WireReply w;
  if (!res) {
    w.transportError = true;
    return w;
  }
  w.status = res->status;
  w.headers = res->headers;
  w.body = res->body;
  return w;
}

struct Tokens {
  std::string access;
  std::string refresh;
  int64_t expiresIn = 0;
};

// Keeps only a reference to the service, which must outlive this object. Each request builds its
// own httplib client, so no connection state passes from one call to the next.
class TestClient {
 public:
  explicit TestClient(const LocalService& service, bool https = false)
      : service_(service), https_(https) {}

  // Over HTTPS the service's own CA file is the trust root and verification stays on, so a
  // certificate that does not chain to it shows up as transportError.
  std::unique_ptr<httplib::Client> client() const {
    std::unique_ptr<httplib::Client> c;
    if (https_) {
      c = std::make_unique<httplib::Client>(service_.httpsBaseURL());
      c->set_ca_cert_path(service_.caCertPath().c_str());
      c->enable_server_certificate_verification(true);
    } else {
      c = std::make_unique<httplib::Client>(service_.baseURL());
    }
    // Generous: a sign-in on a loaded machine under the sanitizers can take
    // many seconds, and a test that waits too little fails for nothing.
    c->set_connection_timeout(30);
    c->set_read_timeout(60);
    return c;
  }

  // The temporary client lives until the end of the full expression, long enough for toWire() to
  // copy the reply.
  WireReply post(const std::string& path, const httplib::Params& fields,
                 const httplib::Headers& headers = {}) const {
    return toWire(client()->Post(path.c_str(), headers, fields));
  }

  // A legacy command; `tuid` and `token` are left out when 0 / empty.
  WireReply legacy(int command, int64_t tuid, const std::string& token,
                   const std::optional<nlohmann::json>& c = std::nullopt,
                   httplib::Params extraFields = {}, httplib::Headers extraHeaders = {}) const {
    httplib::Headers h = std::move(extraHeaders);
    h.emplace("t", std::to_string(command));
    if (tuid != 0) h.emplace("tuid", std::to_string(tuid));
    if (!token.empty()) h.emplace("accessToken", token);
    // Headers is a multimap: without this check a caller's own "ct" would be sent alongside the
    // default instead of replacing it.
    if (!h.count("ct")) h.emplace("ct", "4");
    httplib::Params f = std::move(extraFields);
    // The JSON travels as text in a form field. nullopt drops the field, while a JSON null is sent
    // as "null".
    if (c) f.emplace("c", c->dump());
    return post("/clouddrive", f, h);
  }

  WireReply openAPI(const std::string& path, httplib::Params fields,
                    const std::string& token = {}) const {
    if (!token.empty()) fields.emplace("access_token", token);
    return post(path, fields);
  }

  WireReply passwordGrant(const std::string& name, const std::string& password,
                          const std::string& clientID = "client",
                          const std::string& secret = "s") const {
    return post("/oauth/access_token", {{"client_id", clientID},
                                        {"client_secret", secret},
                                        {"site", "ALL"},
                                        {"grant_type", "password"},
                                        {"username", name},
                                        {"password", password}});
  }

  WireReply refreshGrant(const std::string& refreshToken, const std::string& clientID = "client",
                         const std::string& secret = "s") const {
    return post("/oauth/access_token", {{"client_id", clientID},
                                        {"client_secret", secret},
                                        {"grant_type", "refresh_token"},
                                        {"refresh_token", refreshToken}});
  }

  // A reply without tokens gives empty strings and 0 instead of failing. The defaults cover
  // missing keys only: value() throws when a key holds an incompatible type.
  static Tokens tokensOf(const WireReply& r) {
    Tokens t;
    auto j = r.json();
    if (!j.is_object()) return t;
    t.access = j.value("access_token", "");
    t.refresh = j.value("refresh_token", "");
    t.expiresIn = j.value("expires_in", int64_t{0});
    return t;
  }

  Tokens signIn(const std::string& name, const std::string& password) const {
    return tokensOf(passwordGrant(name, password));
  }

 private:
  const LocalService& service_;
  bool https_;
};

inline std::string gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window size; adding 16 makes zlib accept the gzip format only.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return {};
  std::string out;
  char buf[4096];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc;
  // Each turn offers an empty buffer and appends what was filled: 10000 bytes of output arrive as
  // 4096, 4096 and 1808. Truncated input ends the loop with Z_BUF_ERROR.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  // Partial output is dropped, so an empty result means either a failure or an empty payload.
  return rc == Z_STREAM_END ? out : std::string();
}

// A fresh folder under TMPDIR, removed with the object.
class TempDir {
 public:
  TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-localservice.XXXXXX";
    // mkdtemp() rewrites the X's in place, so pattern holds the real name afterwards. On failure
    // the path is empty.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failures without throwing, which matters in a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace movari::local::testing
