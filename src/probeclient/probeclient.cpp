/*
 * Requests a probe's health, metadata and capabilities in turn and compares the decoded answers
 * with the target's configuration. Validate drives the sequence through the header's get template,
 * which takes the raw body from fetch and then decodes it. A failure or mismatch becomes a string
 * in Warnings, not an error to the caller, and trust requires that list to be empty. A failed
 * health request lets the sequence go on; a failed metadata or capabilities request ends it.
 */
#include "probeclient/probeclient.h"

namespace kestrovan::probeclient {

Client New() {
  httpclient::Options o;
  o.Timeout = base::Seconds(15);
  o.FollowRedirects = true;
  return Client(std::make_shared<httpclient::Client>(o));
}

base::Error Client::fetch(const base::Context& ctx, const std::string& url,
                          std::string* body) const {
  body->clear();
  httpclient::Request req;
  req.URL = url;
  req.OnHeaders = [](const httpclient::Response& r) { return r.StatusCode == 200; };
  req.OnBody = [body](std::string_view chunk) {
    // The body starts empty and stops at kMaxJSONBody, so this subtraction cannot wrap. With
    // 1,048,000 bytes held, room is 576: a 1,000-byte chunk adds 576 and returns false, a 576-byte
    // chunk fits and returns true.
    size_t room = kMaxJSONBody - body->size();
    body->append(chunk.substr(0, room));
    return chunk.size() <= room;
  };
  httpclient::Response resp;
  if (auto err = HTTP->Do(ctx, req, &resp)) return err;
  // OnHeaders stops a reply other than 200 without making Do fail, so the status has to become an
  // error here.
  if (resp.StatusCode != 200) return base::Errorf(base::ErrorKind::kIO, "HTTP %d", resp.StatusCode);
  return base::Error();
}

probemodel::Validation Client::Validate(const base::Context& ctx,
                                        const model::Target& target) const {
  probemodel::Validation v;
  v.CheckedAt = now();
  auto warn = [&](std::string w) { v.Warnings.push_back(std::move(w)); };
  auto failed = [&](const char* what, const base::Error& err) {
    // The first failure sets the kind; later ones add only their warnings.
    if (v.FailureKind == base::ErrorKind::kNone) v.FailureKind = err.kind();
    warn(what + err.message());
  };
  if (!target.IsControlledProbe()) {
    warn(base::Format("target is not configured as %s", model::kControlledProbe));
    return v;
  }
  if (target.BaseURL.empty()) {
    warn("controlled probe has no baseUrl");
    return v;
  }
  const std::string& base = target.BaseURL;
  if (auto err = get(ctx, base + "/v1/health", &v.Health, &v.Answered)) {
    // A body that failed to decode may have filled part of the record; the
    // health checks below must see what a failed request leaves: nothing.
    v.Health = probemodel::Health{};
    failed("health: ", err);
  }
  if (auto err = get(ctx, base + "/v1/meta", &v.Meta, &v.Answered)) {
    v.Meta = probemodel::Meta{};
    failed("meta: ", err);
    return v;
  }
  if (auto err = get(ctx, base + "/v1/capabilities", &v.Capabilities, &v.Answered)) {
    v.Capabilities = probemodel::Capabilities{};
    failed("capabilities: ", err);
    return v;
  }
  const std::string expected = target.ProbeAPIVersion.empty() ? "v1" : target.ProbeAPIVersion;
  const auto& id = v.Meta.Identity;
  if (v.Meta.APIVersion != expected || v.Capabilities.APIVersion != expected) {
    warn(base::Format("unsupported API version: expected %s", expected));
  }
  if (v.Health.APIVersion != expected) warn("health API version mismatch");
  if (v.Health.ProbeID != target.ProbeID) warn("health probe identity mismatch");
  if (id.ProbeID != target.ProbeID) {
    warn(base::Format("probe identity mismatch: expected %s, received %s", target.ProbeID,
                      id.ProbeID));
  }
  if (!id.Enabled) warn("probe metadata reports disabled identity");
  if (!target.ExpectedRegion.empty() && target.ExpectedRegion != id.Region) {
    warn("probe region mismatch");
  }
  if (!target.ExpectedCountry.empty() && target.ExpectedCountry != id.Country) {
    warn("probe country mismatch");
  }
  if (!target.ExpectedHostname.empty() && target.ExpectedHostname != id.PublicHostname) {
    warn("probe hostname mismatch");
  }
  for (const auto& want : target.ExpectedCapabilities) {
    bool offered = false;
    for (const auto& t : v.Capabilities.Tests) offered = offered || t == want;
    if (!offered) warn("missing capability: " + want);
  }
  // A status such as "degraded" raises no warning, so an untrusted result can have an empty
  // Warnings list.
  v.Trusted = v.Warnings.empty() && v.Health.Status == "ok";
  return v;
}

}  // namespace kestrovan::probeclient
