/*
 * Turns each credentials store operation into one HTTP request through the shared transport, and
 * its reply into a record or an error. A call builds its path with credentialsPath, adds the
 * headers of the request context, then looks at reply.error first and at the status second.
 * Replies to reads are decoded in two steps, JSON into records and then DecodeSecret on each
 * record. The two writing calls keep the secret at hand so that MaskSecret can run over their
 * error texts.
 */
#include "gateways/credstore/client.h"

#include <sstream>

#include "base/bounded_text.h"
#include "base/path.h"
#include "base/query.h"
#include "gateways/credstore/secret_mask.h"

namespace plovet::gateways::credstore {

namespace {

// The first JSON value of a reply (what follows it is ignored). The error names only the offset,
// never the reply.
Result<jsoncodec::Json> FirstJSONValue(const std::string& body) {
  std::istringstream in(body);
  jsoncodec::Json value;
  try {
    in >> value;
  } catch (const jsoncodec::Json::parse_error& e) {
    // The message of a parse error can quote the token it stopped at, so what() is dropped and
    // only the byte is kept. Bytes count from 1: "<html>" fails at byte 1.
    return Fail(Error("invalid JSON value at byte " + std::to_string(e.byte)));
  } catch (const std::exception&) {
    return Fail(Error("invalid JSON value"));
  }
  return value;
}

std::string Status(int status) { return std::to_string(status); }

}  // namespace

// One object per process, built on first use, because callers recognise the error by identity and
// not by its text. The two functions below work alike.
const Error& ErrCredentialIDNotSpecified() {
  static const Error err("credentialID is not specified");
  return err;
}

const Error& ErrCredentialIDAlreadyExists() {
  static const Error err("credentialID already exists");
  return err;
}

const Error& ErrCredentialIDInvalid() {
  static const Error err("credentialID is not a valid path element");
  return err;
}

Client::Client(std::string baseURL, std::shared_ptr<Transport> httpClient)
    : BaseURL_(std::move(baseURL)), HTTPClient_(std::move(httpClient)) {}

std::string Client::credentialsPath(const std::string& id, const std::string& suffix) const {
  // URLPath keeps only the path of the base and JoinPath absorbs its closing slash, so "/api/v3/"
  // with id "a b/c" gives "/api/v3/credentials/a%20b%2Fc". An empty id leaves the path of the
  // whole collection. The suffix is appended unescaped, so pass only literal path text.
  std::string path = JoinPath({URLPath(BaseURL_), "credentials"});
  if (!id.empty()) path += "/" + PathSegmentEscape(id);
  if (!suffix.empty()) path += "/" + suffix;
  return path;
}

namespace {
// An id must stay one element of the path: "." and ".." would climb out of it.
bool IsValidID(const std::string& id) { return id != "." && id != ".."; }
}  // namespace

Error Client::StoreCredentials(const RequestContext& ctx, const CredObject& credential) {
  CreateCredentialsParams params{credential.Params, credential.ID};
  // Kept to mask the error texts below: the transport's message or the reply may repeat what was
  // sent, plain or encoded.
  const std::string secret = credential.Params.Secret.Plain;
  Response reply = HTTPClient_->DoRequest("POST", credentialsPath(), EncodeCreateCredentialsParams(params),
                                          HTTPHeadersFromContext(ctx));
  if (reply.error) {
    return Error::Wrap(MaskSecret("failed to store credentials " + String(params) + ": " + reply.error.message(), secret),
                       reply.error);
  }
  // Must come before the general failure below, which would lose the error callers recognise.
  // UpdateIdentityAndSecret has no such case: there a 409 is an ordinary failure.
  if (reply.status == 409) return ErrCredentialIDAlreadyExists();
  if (reply.status < 400) return {};
  // The whole body is masked before BoundedText, because a secret cut in the middle would no
  // longer match any of its forms.
  return Error("store credentials failed with code " + Status(reply.status) +
               " response: " + BoundedText(MaskSecret(reply.body, secret)));
}

Error Client::UpdateIdentityAndSecret(const RequestContext& ctx, const CredObject& credential) {
  if (!IsValidID(credential.ID)) return ErrCredentialIDInvalid();
  const std::string secret = credential.Params.Secret.Plain;
  Response reply = HTTPClient_->DoRequest("PUT", credentialsPath(credential.ID, "identity_and_secret"),
                                          EncodeUpdateIdentityAndSecret(credential.Params.Identity,
                                                                        credential.Params.Secret),
                                          HTTPHeadersFromContext(ctx));
  if (reply.error) {
    return Error::Wrap(
        MaskSecret("failed to store credentials " + String(credential) + ": " + reply.error.message(), secret),
        reply.error);
  }
  if (reply.status < 400) return {};
  return Error("store credentials failed with code " + Status(reply.status) +
               " response: " + BoundedText(MaskSecret(reply.body, secret)));
}

Result<CredObject> Client::GetCredentialsByID(const RequestContext& ctx, const std::string& id, bool includeSecret) {
  if (id.empty()) return Fail(ErrCredentialIDNotSpecified());
  if (!IsValidID(id)) return Fail(ErrCredentialIDInvalid());
  std::string path = credentialsPath(id);
  // Added after credentialsPath has escaped the id, so this "?" stays a query separator.
  if (includeSecret) path += "?include_secret=true";
  Response reply = HTTPClient_->DoRequest("GET", path, std::nullopt, HTTPHeadersFromContext(ctx));
  if (reply.error) {
    return Fail(Error::Wrap("failed to get credentials with id " + id + ": " + reply.error.message(), reply.error));
  }
  if (reply.status >= 400) {
    return Fail(Error("getting credentials id " + id + " failed with code " + Status(reply.status) +
                      " response: " + BoundedText(reply.body)));
  }
  CredObject credential;
  auto value = FirstJSONValue(reply.body);
  Error decodeErr = value ? Decode(*value, credential, "") : value.error();
  if (decodeErr) return Fail(Error::Wrap("failed to decode id " + id + ": " + decodeErr.message(), decodeErr));
  // Runs on the filled record, since it turns the Base64 in Secret into plain text in place.
  // "abc", with its padding missing, fails here.
  if (Error err = DecodeSecret(credential)) {
    return Fail(Error::Wrap("failed to decode credentials with id " + id + ": " + err.message(), err));
  }
  return credential;
}

Error Client::DeleteCredentialsByID(const RequestContext& ctx, const std::string& id) {
  // Without this check credentialsPath would return the collection's own path, and the DELETE
  // would go to that.
  if (id.empty()) return ErrCredentialIDNotSpecified();
  if (!IsValidID(id)) return ErrCredentialIDInvalid();
  Response reply = HTTPClient_->DoRequest("DELETE", credentialsPath(id), std::nullopt, HTTPHeadersFromContext(ctx));
  if (reply.error) {
    return Error::Wrap("failed to delete credentials with id " + id + ": " + reply.error.message(), reply.error);
  }
  if (reply.status < 400) return {};
  return Error("deleting credentials failed with code " + Status(reply.status) + " response: " + BoundedText(reply.body));
}

Result<std::vector<CredObject>> Client::GetCredentials(const RequestContext& ctx, const CredFilters& filters) {
  std::string path = credentialsPath();
  const std::string query = EncodeCredFilters(filters);
  if (!query.empty()) path += "?" + query;
  Response reply = HTTPClient_->DoRequest("GET", path, std::nullopt, HTTPHeadersFromContext(ctx));
  if (reply.error) return Fail(Error::Wrap("failed to get credentials " + reply.error.message(), reply.error));
  if (reply.status >= 400) {
    return Fail(Error("getting credentials failed with code " + Status(reply.status) + " response: " + BoundedText(reply.body)));
  }
  std::vector<CredObject> credentials;
  auto parsed = jsoncodec::Parse(reply.body);
  Error decodeErr = parsed ? jsoncodec::Decode(*parsed, credentials, "[]CredObject") : parsed.error();
  if (decodeErr) return Fail(Error::Wrap("failed to decode " + decodeErr.message(), decodeErr));
  // By reference, because DecodeSecret changes the record that is returned. One bad secret drops
  // the whole list, so callers never get a partly decoded one.
  for (auto& credential : credentials) {
    if (Error err = DecodeSecret(credential)) {
      return Fail(Error::Wrap("failed to decode credentials for id " + credential.ID + ": " + err.message(), err));
    }
  }
  return credentials;
}

}  // namespace plovet::gateways::credstore
