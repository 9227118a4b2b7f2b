// Version comparison, trusted update URLs and the checks of the cloud's
// update answer.
#include <string>

#include "common/ascii.hpp"
#include "fuzz_check.hpp"
#include "updater/updater_internal.hpp"

using namespace desktop_updater::internal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string a = input.ConsumeRandomLengthString(64);
  std::string b = input.ConsumeRandomLengthString(64);
  require(!(_is_newer_version(a, b) && _is_newer_version(b, a)), "newer both ways");
  require(!_is_newer_version(a, a), "newer than itself");
  for (const auto& number : _version_tuple(a)) {
    require(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos,
            "version part not digits");
    require(number == "0" || number[0] != '0', "leading zero kept");
  }
  std::string url = input.ConsumeRandomLengthString(128);
  // The scheme's case does not matter ("httPs" is HTTPS to every client).
  if (_validate_update_url(url)) {
    require(to_lower_ascii(url).starts_with("https://"), "trusted URL without TLS");
  }

  std::string body = input.ConsumeRemainingBytesAsString();
  Json answer = _cloud_answer_json(body);
  try {
    Json manifest = _checked_manifest(answer);
    require(manifest["current_version"] == APP_VERSION, "current_version");
    if (manifest["update_available"] == true) {
      require(_validate_update_url(package_url(manifest)), "available update, untrusted URL");
      std::string digest = to_lower_ascii(trim_ascii(json_text(manifest, "sha256")));
      require(digest.size() == 64, "available update without SHA-256");
    }
  } catch (const UpdateError&) {
    // A refused answer is the expected outcome for most inputs.
  }
  return 0;
}
