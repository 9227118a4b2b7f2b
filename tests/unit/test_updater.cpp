#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "updater/desktop_updater.hpp"
#include "updater/installer_scripts.hpp"
#include "updater/package_stream.hpp"
#include "updater/updater.hpp"

namespace {

using namespace desktop_updater;

struct VersionCase {
  const char* text;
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
  EXPECT_TRUE(_is_newer_version("1.3.036"));
  EXPECT_FALSE(_is_newer_version("1.3.35"));
}

TEST(UpdateUrl, OnlyHttpsOnTrustedHosts) {
  const std::set<std::string> hosts{"cloud.example.test", "www.cloud.example.test"};
  struct Case {
    const char* url;
    bool trusted;
  };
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
  ASSERT_FALSE(cloud_host().empty());
  EXPECT_EQ(UPDATE_HOSTS(), (std::set<std::string>{cloud_host(), "www." + cloud_host()}));
  EXPECT_TRUE(_validate_update_url("https://" + cloud_host() + "/x.zip"));
  EXPECT_FALSE(_validate_update_url("https://www.www." + cloud_host() + "/x.zip"));
}

TEST(CloudText, InvalidUtf8BytesAreDropped) {
  EXPECT_EQ(drop_invalid_utf8("{\"a\": \"\xE4\xBD\xA0\"}"), "{\"a\": \"\xE4\xBD\xA0\"}");
  EXPECT_EQ(drop_invalid_utf8("a\xFF"
                              "b\xE4\xBD"
                              "c\xC0\xAF"
                              "d\xED\xA0\x80"
                              "e"),
            "abcde");
  EXPECT_EQ(drop_invalid_utf8("\xF0\x9F\x98\x80\xF4\x90\x80\x80"), "\xF0\x9F\x98\x80");
}

TEST(InstallerScripts, WrittenWithByteOrderMarkAndCrLf) {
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
    EXPECT_EQ(script.find('\r'), std::string_view::npos) << "line ends are set when written";
  }
}

// Discards what it is given; the stream under test only needs somewhere to write.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::vector<int> progress_of(std::uint64_t total, std::uint64_t denominator, std::size_t piece) {
  std::ostringstream out;
  std::vector<int> seen;
  PackageStream stream(out, [&](int p) { seen.push_back(p); });
  stream.set_denominator(denominator);
  std::string chunk(piece, 'x');
  for (std::uint64_t sent = 0; sent < total; sent += piece) {
    stream.take(std::string_view(chunk).substr(0, std::min<std::uint64_t>(piece, total - sent)));
  }
  stream.finish();
  EXPECT_EQ(stream.count(), total);
  EXPECT_EQ(out.str().size(), total);
  return seen;
}

TEST(PackageStream, ProgressPerFullBlockWhateverTheArrivalSizes) {
  // 16 KiB pieces as the transfer hands them over, 256 KiB blocks counted.
  EXPECT_EQ(progress_of(1000000, 1000000, 16384), (std::vector<int>{26, 52, 78, 99}));
  EXPECT_EQ(progress_of(1000000, 1000000, 999983), (std::vector<int>{26, 52, 78, 99}));
  // No denominator: no progress reports at all.
  EXPECT_TRUE(progress_of(600000, 0, 65536).empty());
  // A body longer than its denominator is held at 99.
  EXPECT_EQ(progress_of(600000, 300000, 65536), (std::vector<int>{87, 99, 99}));
}

TEST(PackageStream, DigestOfEverythingWritten) {
  std::ostringstream out;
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
    for (std::uint64_t i = 0; i < UPDATE_MAX_BYTES / DOWNLOAD_BLOCK_BYTES; ++i) stream.take(block);
    stream.finish();
    EXPECT_EQ(stream.count(), UPDATE_MAX_BYTES);
  }
  std::ostringstream out;
  PackageStream stream(out, nullptr);
  try {
    for (std::uint64_t i = 0; i < UPDATE_MAX_BYTES / DOWNLOAD_BLOCK_BYTES; ++i) stream.take(block);
    stream.take("x");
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
  EXPECT_EQ(download_progress(5, 0), 0);
  EXPECT_EQ(download_progress(UPDATE_MAX_BYTES, 1), 99);
}

TEST(PackageDownload, RefusedBeforeAnyConnectionOrFile) {
  const std::string trusted = "https://" + cloud_host() + "/p.zip";
  struct Case {
    Json manifest;
    const char* message;
  };
  const Case cases[] = {
      {{{"download_url", "http://" + cloud_host() + "/p.zip"}}, "更新下载地址无效"},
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
  Updater updater;
  for (const Case& c : cases) {
    try {
      updater._download_update_package(c.manifest);
      ADD_FAILURE() << c.manifest.dump() << " was accepted";
    } catch (const UpdateError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.manifest.dump();
    }
  }
  EXPECT_EQ(updater.snapshot().state, "idle");
}

TEST(InstallerChoice, SetupProgramByItsSuffixInAnyCase) {
  for (const char* path : {"/t/Tavix-LAN-Control-Setup-v1.4.exe", "/t/X.EXE", "C:\\t\\x.Exe"}) {
    EXPECT_TRUE(is_setup_package(path)) << path;
  }
  for (const char* path : {"/t/Tavix-LAN-Control-v1.4.zip", "/t/x.exe.zip", "/t/exe", "/t/x.ex"}) {
    EXPECT_FALSE(is_setup_package(path)) << path;
  }
}

TEST(UpdateStatusRecord, KeysInTheirOrder) {
  Json record = update_state_json(Updater().snapshot());
  EXPECT_EQ(
      json_line(record),
      R"({"state": "idle", "latest_version": "", "progress": 0, "error": "", "checked_at": 0})");
}

}  // namespace
