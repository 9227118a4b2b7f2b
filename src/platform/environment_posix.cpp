// The system the program runs on, POSIX side.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "common/errors.hpp"
#include "platform/environment.hpp"

namespace platform {

fs::path executable_path() {
  std::error_code ec;
  // The kernel keeps this link to the running executable, so the result depends on neither argv[0]
  // nor the working directory.
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw FileError("cannot find the running program: " + ec.message());
  return path;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

fs::path home_dir() {
  // env() treats an empty HOME like an unset one, so getenv is asked again below: unset leads to
  // the account database, empty straight to "/".
  if (auto home = env("HOME")) return *home;
  // Without HOME (a service start, say) the account database still knows.
  if (!std::getenv("HOME")) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16 * 1024);
    // A missing account also returns 0, but leaves found null. pw_dir points into buffer, so the
    // return copies it into a path before buffer is freed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
      return found->pw_dir;
    }
  }
  return "/";
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path path = fs::temp_directory_path(ec);
  // The lookup fails when TMPDIR, for example, names something that is not a directory.
  return ec ? fs::path("/tmp") : path;
}

bool installed_copy(const fs::path& bundle_root) {
  // The package puts the program into <prefix>/lib/tavix-lan-control and
  // its menu entry into <prefix>/share/applications.
  std::error_code ec;
  // /usr/lib/tavix-lan-control leads to /usr/share/applications/tavix-lan-control.desktop. The
  // disk is asked only once both folder names match.
  return bundle_root.filename() == "tavix-lan-control" &&
         bundle_root.parent_path().filename() == "lib" &&
         fs::is_regular_file(bundle_root.parent_path().parent_path() / "share" / "applications" /
                                 "tavix-lan-control.desktop",
                             ec);
}

std::string error_text(const std::error_code& error) {
  return error.message();
}

bool updates_by_package_manager() {
  return true;
}

std::tm utc_calendar(std::time_t time) {
  std::tm fields{};
  ::gmtime_r(&time, &fields);
  return fields;
}

std::string host_name() {
  // Zero-filled, with the last byte withheld from gethostname, so the name ends in a null even if
  // it is cut off.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace platform
