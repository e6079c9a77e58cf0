// A release of qv as this machine takes it: the build for this system, the
// list of SHA-256 digests of the release's files, and the list's Ed25519
// signature by the maker's release key, built into qv. Nothing downloaded
// runs or is installed before the signature and the digest both hold.
//
//   <base>/releases/<version>/SHA256SUMS       "<hex>  <file name>" lines
//   <base>/releases/<version>/SHA256SUMS.sig   base64 of the signature
//   <base>/releases/<version>/<BuildName()>    the program
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace qv::upgrade {

// The release key (base64 of the raw public key): the maker's, a setting of
// the build. Test programs are built to trust a test key instead (their
// entry calls SetReleaseKey); nothing at run time can change it.
const std::string& ReleaseKey();
void SetReleaseKey(std::string key);

// The build of qv for this system: "qv-linux-x86_64" and the like.
std::string BuildName();

// Whether the signature holds for the list under `key`, and the list names
// `name` with the digest of `bytes`.
base::Status VerifyRelease(std::string_view sums, std::string_view signature, std::string_view key,
                           std::string_view name, std::string_view bytes);

// Downloads the release's build for this system and checks it; `verifying`
// is called once the bytes are here and the checks begin; `say` gets one
// line per step. The bytes of the checked build.
base::Result<std::string> FetchRelease(const base::Context& ctx, std::string_view version,
                                       const std::function<void(const std::string&)>& say,
                                       const std::function<void()>& verifying);

// Writes the bytes to a hidden sibling ".qv-new-*" in `folder` (0755,
// synced): the path, to check and then Place.
base::Result<std::string> Stage(const std::string& folder, std::string_view bytes);

// Renames the staged file over `target` and syncs the folder.
base::Status Place(const std::string& staged, const std::string& target);

}  // namespace qv::upgrade
