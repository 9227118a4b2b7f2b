/*
 * Takes the desktop updater from reading version numbers to reporting the last install, without
 * network access or a real installer. Table tests cover the helpers for versions, URLs, script
 * bytes and the package stream. The larger tests use the UpdaterWorld fixture: make_setup gives
 * the Updater callbacks onto the fixture's members, offer fills the table that fetch answers from,
 * and install then runs check, download and hand-off against it. What happened is read from
 * fetched, started and the scratch folders. The last test asks real_setup for the package folder
 * under a changed environment.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "common/ascii.hpp"
#include "common/errors.hpp"
#include "common/messages.hpp"
#include "net/http_client.hpp"
#include "platform/crypto.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "scoped_env.hpp"
#include "scratch_dir.hpp"
#include "updater/package_stream.hpp"
#include "updater/updater.hpp"
#include "updater/updater_internal.hpp"

namespace desktop_updater {

// The steps of an install, one at a time.
struct UpdaterInside {
  // Runs the download step on a manifest the test wrote itself, with no check before it and no
  // hand-off after it, and lets its exceptions through.
  static fs::path download(Updater& updater, const Json& manifest) {
    return updater._download_update_package(manifest);
  }
};

}  // namespace desktop_updater

namespace {

using namespace desktop_updater;
using namespace desktop_updater::internal;

struct VersionCase {
  const char* text;
  // The four numbers are held as digit texts without leading zeros, so their length is not bound
  // to a machine integer.
  VersionTuple numbers;
};

// Readable case names in test listings.
void PrintTo(const VersionCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class VersionNumbers : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionNumbers, ReadAsFourNumbers) {
  EXPECT_EQ(_version_tuple(GetParam().text), GetParam().numbers) << GetParam().text;
}

// Each dotted part keeps its digits and loses everything else: "035-hotfix1" gives 0351 and so
// 351, and "0-beta2" gives 02 and so 2. The first part without a digit ends the reading, which is
// why the 5 in "1..5" and "1.x.5" does not count. Missing parts are 0, and a fifth is ignored.
INSTANTIATE_TEST_SUITE_P(Table, VersionNumbers,
                         ::testing::Values(VersionCase{"1.3.035", {"1", "3", "35", "0"}},
                                           VersionCase{"1.3.35", {"1", "3", "35", "0"}},
                                           VersionCase{"1.3.036", {"1", "3", "36", "0"}},
                                           VersionCase{"v1.4", {"1", "4", "0", "0"}},
                                           VersionCase{"1.4.0-beta2", {"1", "4", "2", "0"}},
                                           VersionCase{"1.3.035-hotfix1", {"1", "3", "351", "0"}},
                                           VersionCase{"1.3.035.7.9", {"1", "3", "35", "7"}},
                                           VersionCase{"1..5", {"1", "0", "0", "0"}},
                                           VersionCase{"1.x.5", {"1", "0", "0", "0"}},
                                           VersionCase{"", {"0", "0", "0", "0"}},
                                           VersionCase{"10.0", {"10", "0", "0", "0"}},
                                           VersionCase{"  2.0.1 ", {"2", "0", "1", "0"}},
                                           VersionCase{"1.000.0", {"1", "0", "0", "0"}}));

TEST(VersionOrder, ComparesNumbersInOrder) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.3.036", "1.3.035", true},
      {"1.3.35", "1.3.035", false},  // same numbers, other zeros
      {"1.3.035", "1.3.035", false},
      {"1.3.034", "1.3.035", false},
      {"10.0", "9.9", true},  // numbers, not text
      {"1.4", "1.3.999", true},
      {"", "1.3.035", false},
      // Longer than any machine word: still compared as numbers.
      {"1.99999999999999999999999", "1.99999999999999999999998", true},
      {"1.99999999999999999999998", "1.99999999999999999999999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_is_newer_version(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
  }
  // With one argument the updater supplies the current version itself. Both lines hold only while
  // that version is at least 1.3.35 and below 1.3.36, so they have to move along with it.
  EXPECT_TRUE(_is_newer_version("1.3.036"));
  EXPECT_FALSE(_is_newer_version("1.3.35"));
}

TEST(UpdateUrl, OnlyHttpsOnTrustedHosts) {
  // The hosts are passed in here, so the table does not depend on the cloud address the build was
  // configured with.
  const UpdateHosts hosts{{"cloud.example.test", "www.cloud.example.test"}};
  struct Case {
    const char* url;
    bool trusted;
  };
  // The host is what counts, wherever else the expected name turns up: before an @ it is user
  // information, after # or ? it belongs to the fragment or query, and as the front of a longer
  // name it is a different host. Scheme and host compare without regard to case.
  const Case cases[] = {
      {"https://cloud.example.test/pkg/a.zip", true},
      {"HTTPS://Cloud.Example.Test/pkg/a.zip", true},
      {"https://www.cloud.example.test/a.exe", true},
      {"https://cloud.example.test:8443/a.exe?x=1", true},  // port not examined
      {"https://user:pw@cloud.example.test/a.exe", true},
      {"http://cloud.example.test/a.exe", false},
      {"https://evil.test/a.exe", false},
      {"https://cloud.example.test.evil.test/a.exe", false},
      {"https://evil.test/?u=https://cloud.example.test/", false},
      {"https://cloud.example.test@evil.test/a.exe", false},
      {"https://evil.test#@cloud.example.test/", false},
      {"ftp://cloud.example.test/a.exe", false},
      {"//cloud.example.test/a.exe", false},
      {"https:///a.exe", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_validate_update_url(c.url, hosts), c.trusted) << c.url;
  }
}

TEST(UpdateUrl, TrustedHostsComeFromTheCloudBase) {
  // With an empty host the comparison below could still hold while naming no real host, so the
  // test stops here.
  ASSERT_FALSE(CLOUD_HOST.empty());
  EXPECT_EQ(UPDATE_HOSTS.names, (std::array<std::string, 2>{CLOUD_HOST, "www." + CLOUD_HOST}));
  EXPECT_TRUE(_validate_update_url("https://" + CLOUD_HOST + "/x.zip"));
  EXPECT_FALSE(_validate_update_url("https://www.www." + CLOUD_HOST + "/x.zip"));
}

TEST(CloudText, InvalidUtf8BytesAreDropped) {
  EXPECT_EQ(drop_invalid_utf8("{\"a\": \"\xE4\xBD\xA0\"}"), "{\"a\": \"\xE4\xBD\xA0\"}");
  // Dropped in turn are a lone FF, a character cut short by "c", an overlong form and a surrogate;
  // the letters between them survive. The literals are split because b to e are hex digits that
  // would extend the escape before them.
  EXPECT_EQ(drop_invalid_utf8("a\xFF"
                              "b\xE4\xBD"
                              "c\xC0\xAF"
                              "d\xED\xA0\x80"
                              "e"),
            "abcde");
  // F4 90 80 80 would be a code point above U+10FFFF, so all four bytes go, while the valid emoji
  // before it stays.
  EXPECT_EQ(drop_invalid_utf8("\xF0\x9F\x98\x80\xF4\x90\x80\x80"), "\xF0\x9F\x98\x80");
}

TEST(InstallerScripts, WrittenWithByteOrderMarkAndCrLf) {
  // A line that already ends in CR LF keeps a single CR, and in the next check a byte order mark
  // that is already there is not doubled.
  EXPECT_EQ(script_file_bytes("a\nb\r\nc\n"),
            "\xEF\xBB\xBF"
            "a\r\nb\r\nc\r\n");
  EXPECT_EQ(script_file_bytes("\xEF\xBB\xBFx\n"), "\xEF\xBB\xBFx\r\n");
  for (std::string_view script : {APPLY_UPDATE_SCRIPT, APPLY_SETUP_UPDATE_SCRIPT}) {
    ASSERT_TRUE(script.starts_with("#")) << "embedded script is empty or damaged";
    // The shared part was put in at build time: no marker is left, and every
    // helper that the main sequence calls is defined.
    EXPECT_EQ(script.find("@installer-common"), std::string_view::npos);
    for (const char* helper :
         {"function Write-UpdateStatus", "function Wait-OldHost", "function Start-NewVersion"}) {
      EXPECT_NE(script.find(helper), std::string_view::npos) << helper;
    }
    // script_file_bytes sets the line ends when the file is written, so the embedded text is
    // expected to hold plain LF.
    EXPECT_EQ(script.find('\r'), std::string_view::npos) << "line ends are set when written";
  }
}

// Discards what it is given; the stream under test only needs somewhere to write.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  // Reporting all n bytes as written keeps the stream in a good state; a smaller count would set
  // its failure bit.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends total bytes through a PackageStream in chunks of the given size and returns the progress
// reports in order. The denominator is separate from the real total so that a wrong or unknown
// size can be tried.
std::vector<int> progress_of(std::uint64_t total, std::uint64_t denominator, std::size_t piece) {
  std::ostringstream out;
  std::vector<int> seen;
  PackageStream stream(out, [&](int p) { seen.push_back(p); });
  stream.set_denominator(denominator);
  std::string chunk(piece, 'x');
  for (std::uint64_t sent = 0; sent < total; sent += piece) {
    // The last chunk is cut to what remains: for 1000000 bytes in pieces of 16384, 61 full pieces
    // make 999424 and the last one has 576. The subtraction cannot wrap, since the loop runs only
    // while sent is below total.
    stream.take(std::string_view(chunk).substr(0, std::min<std::uint64_t>(piece, total - sent)));
  }
  // Passes on the last, partly filled block; the count and the output size are complete only after
  // it.
  stream.finish();
  EXPECT_EQ(stream.count(), total);
  EXPECT_EQ(out.str().size(), total);
  return seen;
}

// 1000000 bytes hold three full blocks of 262144, reported as 26, 52 and 78 percent, rounded down.
// The remaining 213568 bytes are reported by finish, where 100 is held at 99.
TEST(PackageStream, ProgressPerFullBlockWhateverTheArrivalSizes) {
  // 16 KiB pieces as the transfer hands them over, 256 KiB blocks counted.
  EXPECT_EQ(progress_of(1000000, 1000000, 16384), (std::vector<int>{26, 52, 78, 99}));
  // One large piece that spans several blocks, then 17 bytes, must give the same reports as many
  // small pieces.
  EXPECT_EQ(progress_of(1000000, 1000000, 999983), (std::vector<int>{26, 52, 78, 99}));
  // No denominator: no progress reports at all.
  EXPECT_TRUE(progress_of(600000, 0, 65536).empty());
  // A body longer than its denominator is held at 99.
  EXPECT_EQ(progress_of(600000, 300000, 65536), (std::vector<int>{87, 99, 99}));
}

TEST(PackageStream, DigestOfEverythingWritten) {
  std::ostringstream out;
  // No progress callback is given; the stream has to work without one. The expected digest is the
  // SHA-256 of "abc", so cutting the input into "ab" and "c" must make no difference.
  PackageStream stream(out, nullptr);
  stream.take("ab");
  stream.take("c");
  stream.finish();
  EXPECT_EQ(stream.hex_digest(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PackageStream, LimitIsExactAndTheCrossingBlockIsNotWritten) {
  NullBuffer sink_buffer;
  std::ostream sink(&sink_buffer);
  std::string block(DOWNLOAD_BLOCK_BYTES, '\0');
  {
    PackageStream stream(sink, nullptr);
    // The limit must be a whole number of blocks for this loop to reach it exactly, which the
    // count check below confirms. The bytes go to a sink that drops them, so nothing piles up in
    // memory.
    for (std::uint64_t i = 0; i < UPDATE_MAX_BYTES / DOWNLOAD_BLOCK_BYTES; ++i) stream.take(block);
    stream.finish();
    EXPECT_EQ(stream.count(), UPDATE_MAX_BYTES);
  }
  std::ostringstream out;
  PackageStream stream(out, nullptr);
  try {
    for (std::uint64_t i = 0; i < UPDATE_MAX_BYTES / DOWNLOAD_BLOCK_BYTES; ++i) stream.take(block);
    stream.take("x");
    // One byte does not fill a block, so the error may come only now, when the rest is passed on;
    // take and finish therefore share one try block.
    stream.finish();
    FAIL() << "one byte over the limit was accepted";
  } catch (const UpdateError& error) {
    EXPECT_STREQ(error.what(), "更新包超过 128 MB 限制");
  }
}

TEST(PackageStream, ProgressArithmetic) {
  EXPECT_EQ(download_progress(0, 1000000), 0);
  EXPECT_EQ(download_progress(262144, 1000000), 26);
  EXPECT_EQ(download_progress(1000000, 1000000), 99);  // 100 only once verified
  // A total of 0 means the size is unknown and gives 0 instead of a division by zero.
  EXPECT_EQ(download_progress(5, 0), 0);
  EXPECT_EQ(download_progress(UPDATE_MAX_BYTES, 1), 99);
}

// An updater whose folders lie in a scratch folder, whose clock is the
// test's, whose fetch answers from a table of URLs and whose hand-off is
// recorded instead of started.
class UpdaterWorld : public ::testing::Test {
 public:
  // Has to stay the first member: program is initialised from its path, and members are
  // initialised in the order of their declaration.
  ScratchDir scratch{"tavix-updater-"};
  // Stands still unless a test moves it, as the clock callback returns this value and not the real
  // time.
  Clock::time_point now = Clock::now();
  std::vector<std::string> fetched;
  std::map<std::string, std::string> answers;  // by URL, without the query
  // An empty optional stands for a system on which no PowerShell was found.
  std::optional<std::string> powershell = std::string("powershell.exe");
  std::vector<std::vector<std::string>> started;
  fs::path program = scratch.path / "program" / "Tavix LAN Control.exe";
  // Called after each piece of a package body has been handed over.
  std::function<void()> between_pieces;

  const std::string check_url =
      std::string(build_settings_cloud_base()) + "/api/desktop/update/latest";
  const std::string package_url = "https://" + CLOUD_HOST + "/pkg.zip";

  static std::string build_settings_cloud_base();

  fs::path updates() { return scratch.path / "updates"; }
  fs::path packages() { return scratch.path / "packages"; }

  // Makes the folders and the callbacks for one Updater. The callbacks capture the fixture and
  // read its members at each call, so powershell or answers may change later, but the fixture must
  // outlive the Updater. The program's folder is made right here, so a test that moves program
  // does it before this call.
  desktop_updater::Setup make_setup() {
    fs::create_directories(updates());
    fs::create_directories(packages());
    std::error_code unmade;  // a test may put the program where no folder can be
    fs::create_directories(program.parent_path(), unmade);
    return desktop_updater::Setup{
        .clock = [this] { return now; },
        .update_folder = [this] { return updates(); },
        .package_folder = [this] { return packages(); },
        .fetch = [this](const net::Request& request,
                        const net::Options& options) { return fetch(request, options); },
        .powershell = [this] { return powershell; },
        .start_detached = [this](const std::vector<std::string>& argv) { started.push_back(argv); },
        .executable = [this] { return program; },
    };
  }

  // Publishes version 1.4.0 with this package. Size and digest are computed from the same bytes
  // that fetch will deliver, so the manifest matches its download.
  void offer(const std::string& package) {
    answers[package_url] = package;
    answers[check_url] = json_line(Json{{"ok", true},
                                        {"latest_version", "1.4.0"},
                                        {"package_type", "zip-overlay-v1"},
                                        {"download_url", package_url},
                                        {"sha256", sha256_hex(package)},
                                        {"size", package.size()}});
  }

  static std::string sha256_hex(std::string_view bytes) {
    platform::Sha256 digest;
    digest.update(bytes);
    return hex_text(digest.finish());
  }

 private:
  net::Response fetch(const net::Request& request, const net::Options& options) {
    // Recorded before the lookup, so a request for an unknown URL shows up in fetched too.
    fetched.push_back(request.url);
    // The query is cut off because the table is keyed without it. If there is no question mark,
    // find gives npos and substr keeps the whole URL.
    auto answer = answers.find(request.url.substr(0, request.url.find('?')));
    if (answer == answers.end()) throw NetworkError("no such test URL: " + request.url);
    net::Response response;
    response.status = 200;
    response.content_length = answer->second.size();
    // The head is announced, with status and length, before the first byte of the body reaches the
    // sink.
    if (options.on_head) options.on_head(response);
    // Without a sink the caller gets the body in the response; with one, the body goes only to the
    // sink and the response's own stays empty.
    if (!options.sink) {
      response.body = answer->second;
      return response;
    }
    // A body of 650000 bytes arrives as six pieces of 100000 and one of 50000, which do not line
    // up with the blocks of the package stream.
    for (std::size_t at = 0; at < answer->second.size(); at += 100000) {
      options.sink(std::string_view(answer->second).substr(at, 100000));
      if (between_pieces) between_pieces();
    }
    return response;
  }
};

std::string UpdaterWorld::build_settings_cloud_base() {
  // Trailing slashes go, because check_url appends a path that starts with one and must equal the
  // requested URL exactly.
  std::string base = build_settings::CLOUD_BASE;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

TEST_F(UpdaterWorld, DownloadRefusedBeforeAnyConnectionOrFile) {
  UpdaterWorld& world = *this;
  const std::string trusted = "https://" + CLOUD_HOST + "/p.zip";
  struct Case {
    Json manifest;
    const char* message;
  };
  // 134217729 is 128 * 1024 * 1024 + 1, the first size over the limit. It is refused as a number
  // and as text, and a digit text too long for any integer counts as too large, not as unreadable.
  const Case cases[] = {
      {{{"download_url", "http://" + CLOUD_HOST + "/p.zip"}}, "更新下载地址无效"},
      {{{"download_url", ""}, {"package_url", ""}}, "更新下载地址无效"},
      {{{"download_url", trusted}, {"size", 134217729}}, "更新包超过客户端允许的最大大小"},
      {{{"download_url", trusted}, {"size", "134217729"}}, "更新包超过客户端允许的最大大小"},
      {{{"download_url", trusted}, {"size", "99999999999999999999999"}},
       "更新包超过客户端允许的最大大小"},
      // An unreadable size fails first, even before the URL.
      {{{"download_url", "http://x/"}, {"size", "12 MB"}}, "更新包大小无效"},
      {{{"download_url", trusted}, {"size", -1}}, "更新包大小无效"},
      {{{"download_url", trusted}, {"size", 1.5}}, "更新包大小无效"},
  };
  // One updater serves all rows, so a refused download must not leave anything behind that changes
  // the next answer.
  Updater updater(world.make_setup());
  for (const Case& c : cases) {
    try {
      UpdaterInside::download(updater, c.manifest);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << c.manifest.dump() << " was accepted";
    } catch (const UpdateError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.manifest.dump();
    }
  }
  EXPECT_EQ(updater.snapshot().state, "idle");
  EXPECT_TRUE(world.fetched.empty());
  EXPECT_TRUE(fs::is_empty(world.packages()));
}

TEST(InstallerChoice, SetupProgramByItsSuffixInAnyCase) {
  for (const char* path : {"/t/Tavix-LAN-Control-Setup-v1.4.exe", "/t/X.EXE", "C:\\t\\x.Exe"}) {
    EXPECT_TRUE(is_setup_package(path)) << path;
  }
  // Only the end of the name counts, including its dot: "x.exe.zip" is a zip, and a file called
  // just "exe" has no suffix.
  for (const char* path : {"/t/Tavix-LAN-Control-v1.4.zip", "/t/x.exe.zip", "/t/exe", "/t/x.ex"}) {
    EXPECT_FALSE(is_setup_package(path)) << path;
  }
}

TEST(UpdateStatusRecord, KeysInTheirOrder) {
  Json record = update_state_json(Updater().snapshot());
  // The comparison is made on the written text, which pins the order of the keys as well as their
  // values.
  EXPECT_EQ(
      json_line(record),
      R"({"state": "idle", "latest_version": "", "progress": 0, "error": "", "checked_at": 0})");
}

Json details_of(const Updater& updater) {
  return parse_json(updater.details().body);
}

TEST_F(UpdaterWorld, InstallRunsAsTheUserInTheirOwnFolderAndShowsTheBytes) {
  // Two full blocks of 262144 bytes and a rest of 125712, so the amount written lags behind the
  // amount received.
  const std::string package(650000, 'p');
  offer(package);
  Updater updater(make_setup());
  std::vector<Json> seen;
  // Runs while install is still in its download, so details() has to answer in the middle of an
  // install.
  between_pieces = [&] { seen.push_back(details_of(updater)["download"]); };

  InstallResult result = updater.install([] { return std::optional<std::string>(); });
  ASSERT_TRUE(result.started()) << result.message;
  EXPECT_EQ(result.reply().body, R"({"ok": true, "installing": true, "latest_version": "1.4.0"})");
  // The bytes of every written block against the manifest's size.
  ASSERT_FALSE(seen.empty());
  // After the first 100000 bytes no block is full, hence 0. After the last piece two blocks are
  // written and the rest still waits for finish, hence 2 * 262144 = 524288 and not 650000.
  EXPECT_EQ(seen.front(), (Json{{"received", 0}, {"total", 650000}}));
  EXPECT_EQ(seen.back(), (Json{{"received", 2 * DOWNLOAD_BLOCK_BYTES}, {"total", 650000}}));

  // Stops the test if nothing was handed off, as started[0] would not exist.
  ASSERT_EQ(started.size(), 1u);
  const std::vector<std::string>& argv = started[0];
  EXPECT_EQ(argv.front(), "powershell.exe");
  EXPECT_EQ(argv[argv.size() - 2], "-StatusPath") << "no switch for rights after the status path";
  EXPECT_EQ(platform::utf8_path(argv.back()), updates() / STATUS_FILE);
  EXPECT_EQ(platform::read_file(packages() / "Tavix-LAN-Control-v1.4.0.zip"), package);

  // The host is about to end: no second installer beside the first.
  EXPECT_EQ(updater.install([] { return std::optional<std::string>(); }).outcome,
            InstallResult::Outcome::Busy);
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(UpdaterWorld, InstallIntoAFolderTheUserCannotChangeAsksForRights) {
  offer("overlay");
  // A folder that cannot take a new file, for every user and on every system.
  std::ofstream(scratch.path / "a-file") << "x";
  // A path below a plain file: no folder can be created there, so make_setup ignores that error.
  program = scratch.path / "a-file" / "program" / "Tavix LAN Control.exe";
  Updater updater(make_setup());
  ASSERT_TRUE(updater.install([] { return std::optional<std::string>(); }).started());
  ASSERT_EQ(started.size(), 1u);
  // The switch comes after the status path, so it takes the last place, where the previous test
  // finds the path itself.
  EXPECT_EQ(started[0].back(), "-Elevate");
}

TEST_F(UpdaterWorld, FolderWritableByTrying) {
  // This file must be the only entry in the scratch folder for the count at the end. The test
  // therefore does not call make_setup, which would add folders.
  std::ofstream(scratch.path / "a-file") << "x";
  EXPECT_TRUE(folder_writable(scratch.path));
  EXPECT_FALSE(folder_writable(scratch.path / "missing"));
  EXPECT_FALSE(folder_writable(scratch.path / "a-file"));
  if (!platform::IS_WINDOWS) {
    EXPECT_FALSE(folder_writable("/proc"));  // even for root
  }
  // The probe leaves nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()), 1);
}

TEST_F(UpdaterWorld, WithoutPowerShellTheInstallIsRefusedBeforeAnything) {
  offer("overlay");
  // The package on offer is valid; the missing PowerShell alone must cause the refusal.
  powershell.reset();
  Updater updater(make_setup());
  InstallResult result = updater.install([] { return std::optional<std::string>("{}"); });
  EXPECT_EQ(result.outcome, InstallResult::Outcome::Failed);
  EXPECT_EQ(result.message, platform::IS_WINDOWS ? messages::UPDATE_NO_HANDOFF_WINDOWS
                                                 : messages::UPDATE_NO_HANDOFF_POSIX);
  EXPECT_TRUE(fetched.empty()) << "neither the check nor the package was fetched";
  EXPECT_TRUE(fs::is_empty(packages()));
  Json details = details_of(updater);
  EXPECT_EQ(details["installs"], false);
  EXPECT_EQ(details["update_way"], platform::IS_WINDOWS ? "setup" : "package-manager");
  // The check still tells that a newer version exists.
  Json manifest = parse_json(updater.check(true).body);
  // Checking needs no hand-off, so it works where installing does not.
  EXPECT_EQ(manifest["update_available"], true);
}

TEST_F(UpdaterWorld, LastInstallIsToldOnceAndItsFilesRemoved) {
  using std::chrono::minutes;
  using Outcome = LastInstall::Outcome;
  // A record in the host's own style: indented, with CR LF and no byte order mark. The records
  // built below start with a byte order mark, sit on one line and give the time as text, and both
  // kinds must be readable.
  const std::string host_pending =
      "{\r\n  \"state\": \"pending\",\r\n  \"version\": \"1.4.0\",\r\n  \"message\": "
      "\"Setup.exe 已校验，等待安装\",\r\n  \"time\": 1\r\n}";
  auto script = [](const char* state, const char* message) {
    return "\xEF\xBB\xBF{\"state\":\"" + std::string(state) +
           "\",\"version\":\"1.4.0\",\"message\":\"" + message +
           "\",\"time\":\"2026-12-21T10:00:00\"}";
  };
  struct Case {
    const char* name;
    std::string record;  // empty: none
    // Becomes the status file's modification time, which decides between an install that may still
    // be going on and one that was given up.
    minutes age;
    std::optional<Outcome> told;
    const char* message;
    // Whether the older package and script files stay: they must while an installer may still need
    // them.
    bool files_kept;
  };
  // The patience depends on the state. A pending record is left alone after 1 minute and given up
  // after 3, as is a waiting one, while an installing record still counts as running after 30
  // minutes and is given up after 7 hours.
  const Case cases[] = {
      {"success", script("success", "更新完成，正在重新启动"), minutes(1), Outcome::Succeeded,
       "更新完成，正在重新启动", false},
      {"failed", script("failed", "安装器退出代码：2"), minutes(1), Outcome::Failed,
       "安装器退出代码：2", false},
      {"never started", host_pending, minutes(3), Outcome::Abandoned, "Setup.exe 已校验，等待安装",
       false},
      {"pending, may still start", host_pending, minutes(1), std::nullopt, "", true},
      {"waiting too long", script("waiting", "正在等待旧版本退出"), minutes(3), Outcome::Abandoned,
       "正在等待旧版本退出", false},
      {"setup still running", script("installing", "正在安装新版"), minutes(30), std::nullopt, "",
       true},
      {"stopped half way", script("installing", "正在安装新版"), minutes(60 * 7),
       Outcome::Abandoned, "正在安装新版", false},
      {"no record", "", minutes(0), std::nullopt, "", false},
      {"not a record", "<html>", minutes(1), std::nullopt, "", false},
  };
  const char* leftovers[] = {"Tavix-LAN-Control-Setup-v1.4.0.exe", "apply-setup-update.ps1",
                             "apply-update.ps1", "Tavix-LAN-Control-v1.4.0.zip"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_updater::Setup world = make_setup();
    const fs::path status = updates() / STATUS_FILE;
    // The rows share one folder, and a row that tells nothing leaves its record behind, so it is
    // cleared before the next.
    fs::remove(status);
    if (!c.record.empty()) {
      // Binary mode keeps the line ends of the record as they are on every system. The temporary
      // stream closes at the end of this statement, so the time set next is not overwritten by a
      // late write.
      std::ofstream(status, std::ios::binary) << c.record;
      fs::last_write_time(status, fs::file_time_type::clock::now() - c.age);
    }
    for (const char* name : leftovers) {
      std::ofstream(packages() / name) << "left";
      // Twenty minutes of age set these files apart from the 1.5.0 package below, whose name has
      // the same form but which was only just written.
      fs::last_write_time(packages() / name, fs::file_time_type::clock::now() - minutes(20));
    }
    // Just downloaded, maybe by a host on another data folder: it stays.
    std::ofstream(packages() / "Tavix-LAN-Control-v1.5.0.zip") << "fresh";
    // A partial download goes in every row, even though it is new and even where the other files
    // are kept.
    std::ofstream(packages() / "Tavix-LAN-Control-v1.4.0.zip.part") << "part";
    std::ofstream(packages() / "notes.txt") << "not ours";

    Updater updater(world);
    // Reads the record and clears up; last_install and the details only show what this call found,
    // so it comes first.
    updater.settle_last_install();
    std::optional<LastInstall> told = updater.last_install();
    // An assertion rather than an expectation, because *c.told is read below whenever told has a
    // value.
    ASSERT_EQ(told.has_value(), c.told.has_value());
    Json last = details_of(updater)["last_install"];
    if (told) {
      EXPECT_EQ(told->outcome, *c.told);
      EXPECT_EQ(told->version, "1.4.0");
      EXPECT_EQ(told->message, c.message);
      EXPECT_EQ(last["version"], "1.4.0");
      EXPECT_FALSE(fs::exists(status)) << "told once, so the next start says nothing";
      EXPECT_EQ(parse_json(updater.dismiss_last_install().body), (Json{{"ok", true}}));
      // Settling removed the file, but the result stays in memory and in the details until it is
      // dismissed.
      EXPECT_TRUE(details_of(updater)["last_install"].is_null());
    } else {
      EXPECT_TRUE(last.is_null());
      // A record that is not told stays on disk, even one that cannot be read.
      EXPECT_EQ(fs::exists(status), !c.record.empty());
    }
    for (const char* name : leftovers)
      EXPECT_EQ(fs::exists(packages() / name), c.files_kept) << name;
    EXPECT_FALSE(fs::exists(packages() / "Tavix-LAN-Control-v1.4.0.zip.part"));
    EXPECT_TRUE(fs::exists(packages() / "notes.txt"));
    EXPECT_TRUE(fs::exists(packages() / "Tavix-LAN-Control-v1.5.0.zip"));
  }
}

TEST(PackageFolder, KeptWhereNoOtherUserCanTakeTheName) {
  ScratchDir scratch("tavix-package-folder-");
  ScopedEnv env;
  env.set("LOCALAPPDATA", nullptr);
  env.set("XDG_CACHE_HOME", platform::utf8_text(scratch.path / "cache").c_str());
  if (!platform::IS_WINDOWS) {
    // Someone else's folder of that name in the shared temporary folder.
    env.set("TMPDIR", platform::utf8_text(scratch.path / "tmp").c_str());
    fs::create_directories(scratch.path / "tmp" / PACKAGE_FOLDER_NAME);
    // Open to everyone, as a folder made by another user might be; the updater must not settle on
    // it.
    fs::permissions(scratch.path / "tmp" / PACKAGE_FOLDER_NAME, fs::perms::all);
  }
  fs::path folder = real_setup().package_folder();
  if (platform::IS_WINDOWS) {
    EXPECT_EQ(folder, platform::temp_dir() / PACKAGE_FOLDER_NAME);
    return;
  }
  EXPECT_EQ(folder, scratch.path / "cache" / "Tavix LAN Control" / PACKAGE_FOLDER_NAME);
  // The mask drops bits such as set-group-ID, which a folder can inherit from its parent, and
  // compares only the nine permission bits.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
