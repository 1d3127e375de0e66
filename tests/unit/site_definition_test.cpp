// Site definitions: the loader's errors (a folder of broken definitions, each with the first
// error it must give), the clean-up steps, the charset of an answer, and the catalogue's order of
// override. What a valid definition gives is tested as data: each bundled definition's own tests
// run in ctest through `magnet-finder-cli site test`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "site/detail_page.h"
#include "site/info_hash.h"
#include "site/page_fetch.h"
#include "site/result_page.h"
#include "site/row_values.h"
#include "site/site_catalogue.h"
#include "site/site_definition.h"
#include "site/site_self_test.h"
#include "site/site_test_writer.h"
#include "site/title_cleanup.h"
#include "support/encoding.h"
#include "support/pattern.h"
#include "support/regexp_matcher.h"
#include "support/threads.h"
#include "text_printing.h"

namespace mf {
namespace {

namespace fs = std::filesystem;

const fs::path kBroken = fs::path(MF_TEST_DATA_DIR) / "broken_sites";

// Each file's expected errors: its first, or every one in order when it has several lines.
std::map<std::string, std::vector<std::string>> ExpectedErrors() {
  std::map<std::string, std::vector<std::string>> expected;
  std::ifstream in(kBroken / "expected_errors.txt");
  for (std::string line; std::getline(in, line);) {
    expected[line.substr(0, line.find(':'))].push_back(line);
  }
  return expected;
}

TEST(SiteDefinitionLoader, EachBrokenDefinitionGivesItsFirstErrorWithItsPlace) {
  const auto expected = ExpectedErrors();
  int checked = 0;
  for (const auto& file : fs::directory_iterator(kBroken)) {
    if (file.path().extension() != ".yaml") {
      continue;
    }
    const std::string name = file.path().filename().string();
    const LoadedSite loaded = LoadSiteFile(file.path().string());
    ASSERT_FALSE(loaded.definition) << name;
    std::vector<std::string> errors;
    for (const SiteProblem& problem : loaded.problems) {
      if (problem.severity == SiteProblem::Severity::kError) {
        const std::string line = problem.ToString();
        errors.push_back(line.substr(line.rfind(name)));
      }
    }
    ASSERT_FALSE(errors.empty()) << name;
    ASSERT_TRUE(expected.contains(name)) << name << " has no line in expected_errors.txt";
    const std::vector<std::string>& lines = expected.at(name);
    EXPECT_EQ(errors.front(), lines.front());
    if (lines.size() > 1) {  // one run names every problem the file has
      EXPECT_EQ(errors, lines);
    }
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(expected.size()));
}

// Plain http is warned of, except to this machine, where what travels never leaves it.
TEST(SiteDefinitionLoader, PlainHttpIsWarnedOfUnlessTheMirrorIsThisMachine) {
  const std::pair<std::string, bool> mirrors[] = {
      {"http://127.0.0.1:8080", false},       {"http://LocalHost/x", false},
      {"http://a.localhost", false},          {"http://[::1]:80", false},
      {"http://u:p@127.9.9.9", false},        {"https://example.com", false},
      {"http://127.0.0.1.example.com", true}, {"http://localhost.example", true},
      {"http://example.com", true},           {"http://u:p@example.com:80", true}};
  for (const auto& [mirror, warned] : mirrors) {
    const LoadedSite loaded =
        ParseSiteDefinition("format: 1\nid: s\nname: s\nmirrors:\n  - " + mirror +
                                "\nsearch: {address: \"{base}/{keyword}\"}\n"
                                "entries: {pattern: '(a)(b)(c)', magnet-group: 3}\n",
                            "s.yaml", "");
    ASSERT_TRUE(loaded.definition) << mirror << FirstError(loaded.problems);
    const bool plain = std::any_of(loaded.problems.begin(), loaded.problems.end(),
                                   [](auto& p) { return p.message.starts_with("plain http"); });
    EXPECT_EQ(plain, warned) << mirror;
  }
}

// A definition in `folder` as `name`, at a mirror with a password, with `rest` after its keys.
std::optional<SiteDefinition> WrittenSite(const fs::path& folder, const std::string& rest) {
  fs::create_directories(folder);
  std::ofstream(folder / "s.yaml") << "format: 1\nid: s\nname: s\nmirrors:\n"
                                      "  - http://u:hush@127.0.0.1:1\n"
                                      "search: {address: \"{base}/s/{keyword}/{page}\"}\n"
                                   << rest;
  LoadedSite loaded = LoadSiteFile((folder / "s.yaml").string());
  EXPECT_TRUE(loaded.definition) << FirstError(loaded.problems);
  return loaded.definition;
}

// Saved pages come with definitions from anyone: a page is read beneath the definition's folder,
// no link followed, a regular file only and never past the cap; a failed test shows the
// mirror's password as ***.
TEST(SiteSelfTest, SavedPagesAreReadBeneathTheirFolderOnlyAndNeverPastTheCap) {
  const fs::path folder = fs::path(testing::TempDir()) / "saved-pages";
  fs::remove_all(folder);
  fs::create_directories(folder / "real");
  std::ofstream(folder / "real/page.html") << "<a href=\"/t/1\">t</a>";
  fs::create_symlink("/etc/passwd", folder / "passwd.html");
  fs::create_symlink("/dev/zero", folder / "zero.html");
  fs::create_directory_symlink("real", folder / "linked");
  ASSERT_EQ(mkfifo((folder / "fifo.html").c_str(), 0600), 0);
  std::ofstream(folder / "sparse.html").close();
  fs::resize_file(folder / "sparse.html", std::uintmax_t{1} << 30);
  const std::pair<std::string, std::string> cases[] = {
      {"passwd.html", "'passwd.html' is a symbolic link (not followed) or no folder"},
      {"zero.html", "'zero.html' is a symbolic link (not followed) or no folder"},
      {"linked/page.html", "'linked' is a symbolic link (not followed) or no folder"},
      {"fifo.html", "not a regular file"},
      {"sparse.html", "larger than 64 MiB"},
      {"real", "not a regular file"},
      {"missing.html", "No such file or directory"}};
  std::string tests =
      "entries: {pattern: '<a href=\"(.*?)\">(.*?)</a>', link-group: 1}\n"
      "detail: {address: \"{base}{link}\", magnet-pattern: '(magnet:.*?)\"'}\n"
      "tests:\n  - {keyword: k, page: 1, address: \"http://u:hush@h/\"}\n"
      "  - {saved-page: real//page.html, rows: [[t, \"http://u:hush@127.0.0.1:1/t/1\"]]}\n";
  for (const auto& [page, reason] : cases) {
    tests += "  - {saved-page: \"" + page + "\", rows: []}\n";
  }
  const std::optional<SiteDefinition> site = WrittenSite(folder, tests);
  ASSERT_TRUE(site);
  const std::vector<SiteTestOutcome> outcomes = RunSiteTests(*site);
  ASSERT_EQ(outcomes.size(), std::size(cases) + 2);
  EXPECT_EQ(outcomes[0].lines,
            (std::vector<std::string>{"address: expected \"http://u:***@h/\"",
                                      "              got \"http://u:***@127.0.0.1:1/s/%6B/1\""}));
  EXPECT_EQ(outcomes[1].result, SiteTestOutcome::Result::kPassed);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [page, reason] = cases[i];
    EXPECT_EQ(outcomes[i + 2].lines,
              std::vector<std::string>{"cannot read " + page + ": " + reason});
  }
}

// Lint reads the saved pages too: a link or magnet group that captures what no link can be (a
// label, after a group added in front) is warned of at its test; the bundled sites get no such
// warning.
TEST(SiteSelfTest, AGroupThatCapturesNoLinkOnTheSavedPagesIsWarnedOf) {
  const fs::path folder = fs::path(testing::TempDir()) / "captures";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "list.html") << "<a href=\"/t/1\">Big Buck Bunny</a>";
  std::ofstream(folder / "detail.html") << "磁力：<a href=\"magnet:?xt=urn:btih:1\">";
  const std::optional<SiteDefinition> site = WrittenSite(
      folder,
      "entries: {pattern: '<a href=\"(.*?)\">(.*?)</a>', link-group: 2, title-group: 1}\n"
      "detail: {address: \"{base}{link}\", magnet-pattern: '(磁力|迅雷)：<a href=\"(.*?)\">'}\n"
      "tests:\n  - {saved-page: list.html, rows: []}\n  - {saved-page: detail.html, magnets: "
      "[]}\n");
  ASSERT_TRUE(site);
  std::vector<std::string> warnings;
  for (const SiteProblem& problem : SavedPageCaptureWarnings(*site)) {
    warnings.push_back(problem.ToString().substr(problem.ToString().rfind("s.yaml")));
  }
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "s.yaml:10:5: warning: 'link-group' 2 captures \"Big Buck Bunny\" on "
                "list.html, which cannot be a link: is it the right group?",
                "s.yaml:11:5: warning: 'magnet-group' 1 captures \"磁力\" on detail.html, "
                "which is no magnet link: is it the right group?"}));
  for (const auto& file : fs::directory_iterator(fs::path(MF_SOURCE_DIR) / "sites")) {
    if (file.path().extension() == ".yaml") {
      const LoadedSite bundled = LoadSiteFile(file.path().string());
      ASSERT_TRUE(bundled.definition) << file.path();
      EXPECT_TRUE(SavedPageCaptureWarnings(*bundled.definition).empty()) << file.path();
    }
  }
}

TEST(SiteDefinitionLoader, TheBuiltInSiteLoadsWithoutErrorAndItsTextIsTheBundledFile) {
  const LoadedSite loaded = ParseSiteDefinition(BuiltInSiteText(), "built-in", "");
  ASSERT_TRUE(loaded.definition);
  std::ifstream bundled(fs::path(MF_SOURCE_DIR) / "sites/cilisousuo.yaml");
  const std::string text((std::istreambuf_iterator<char>(bundled)), {});
  EXPECT_EQ(text, BuiltInSiteText());
  EXPECT_EQ(BuiltInSite().mirrors.front(), "http://www.cilisousuo.com");
}

TEST(SiteDefinitionLoader, NeverThrowsOnTextThatIsNoDefinition) {
  for (const char* text : {"", "[", "{a: [b: {c", "&a [*a, *a]", "format: !!binary AAA=",
                           "\xff\xfe", "id: [1, 2]\n", "mirrors: {a: b}"}) {
    const LoadedSite loaded = ParseSiteDefinition(text, "x.yaml", "");
    EXPECT_FALSE(loaded.definition) << text;
    EXPECT_FALSE(loaded.problems.empty()) << text;
  }
}

TEST(TitleCleanup, StepsRunInOrderFromTheClosedSet) {
  regex markup;
  using Kind = CleanupStep::Kind;
  const std::vector<CleanupStep> steps = {{Kind::kRemove, Text("<b>|</b>")},
                                          {Kind::kDecodeReferences, Text()},
                                          {Kind::kCollapseSpace, Text()},
                                          {Kind::kTrim, Text()}};
  EXPECT_EQ(CleanTitle(steps, markup, Text(" \t<b>A&amp;B</b>\r\n  &#x4E2D;&#25991;&nbsp; ")),
            "A&B 中文"_gbk);
  // A reference to a control character stays as written; so does one not well formed.
  EXPECT_EQ(DecodeCharacterReferences(Text("&#27;[2J &#x9b; &#xD800; &amp &#12345678901;")),
            Text("&#27;[2J &#x9b; &#xD800; &amp &#12345678901;"));
  // Order counts: trimming before decoding keeps the space that a reference makes.
  EXPECT_EQ(CleanTitle({{Kind::kTrim, Text()}, {Kind::kDecodeReferences, Text()}}, markup,
                       Text(" x&nbsp;")),
            Text("x "));
}

TEST(PageText, TheAnswersCharsetChoosesGbkOnlyWhenTheDefinitionAsksForIt) {
  EXPECT_EQ(CharsetOf(Text("HTTP/1.1 200 OK\r\nContent-Type: text/html; Charset=\"GBK\"\r\n")),
            "gbk");
  EXPECT_EQ(CharsetOf(Text("Content-Type: text/html\r\n")), "");
  const Bytes gbk(Text("中文"_gbk).view());
  EXPECT_EQ(PageTextOf(gbk, PageEncoding::kFromCharset, "gb2312"), "中文"_gbk);
  EXPECT_EQ(PageTextOf(gbk, PageEncoding::kGbk, ""), "中文"_gbk);
  EXPECT_NE(PageTextOf(gbk, PageEncoding::kFromCharset, "utf-8"), "中文"_gbk);
}

TEST(SiteCatalogue, ALaterFolderOverridesByIdAndABrokenFileIsListedAndSkipped) {
  const fs::path root = fs::path(testing::TempDir()) / "catalogue";
  fs::remove_all(root);
  fs::create_directories(root / "bundled");
  fs::create_directories(root / "user");
  std::string text(BuiltInSiteText());
  std::ofstream(root / "bundled/a.yaml") << text;
  text.replace(text.find("name: "), 6, "name: mine ");
  std::ofstream(root / "user/b.yml") << text;
  std::ofstream(root / "user/broken.yaml") << "format: 1\n";
  const SiteCatalogue catalogue = LoadSiteCatalogue(
      {(root / "bundled").string(), (root / "user").string(), (root / "missing").string()});
  ASSERT_EQ(catalogue.entries.size(), 4u);
  EXPECT_EQ(catalogue.Find(BuiltInSite().id)->name.substr(0, 4), "mine");
  EXPECT_EQ(catalogue.Usable().size(), 1u);
  EXPECT_FALSE(catalogue.entries[3].definition);
  EXPECT_TRUE(catalogue.entries[0].overridden && catalogue.entries[1].overridden);
  const auto unknown = ChooseSite("nope", catalogue);
  EXPECT_EQ(std::get<std::string>(unknown), "unknown site 'nope' (known: cilisousuo)");
  EXPECT_TRUE(std::get<std::string>(ChooseSite("broken", catalogue)).starts_with("site 'broken'"));
  EXPECT_EQ(std::get<ChosenSite>(ChooseSite("http://h:1/", catalogue)).base, Text("http://h:1"));
}

// site probe --save writes a definition's tests: the block replaces the top-level `tests:` key
// and what is under it, at the text level, so that everything else stays as written.
TEST(SiteTestWriter, ReplacesOnlyTheTopLevelTestsBlock) {
  const std::string block = "tests:\n  - new\n";
  const std::pair<std::string, std::string> cases[] = {
      // The last key, its comments and blank lines with it.
      {"id: a\n# about the tests\ntests:\n  # old\n  - old\n\n  - also old\n",
       "id: a\n# about the tests\ntests:\n  - new\n"},
      // Another key follows: the comments just above it stay with it.
      {"tests:  # none yet\n  - x\n\n# the detail page\ndetail:\n  a: b\n",
       "tests:\n  - new\n\n# the detail page\ndetail:\n  a: b\n"},
      // The key as the parser reads it, however it is spelled, and a value in flow style.
      {"\"tests\": [old,\n  old]\nb: 2\n", "tests:\n  - new\nb: 2\n"},
      {"'tests' : {a: 1}\n", "tests:\n  - new\n"},
      // No top-level tests key: appended after an empty line; a key that only starts with
      // "tests", and an indented one, are no such key.
      {"testsuite: 1\nx:\n  tests: 2", "testsuite: 1\nx:\n  tests: 2\n\ntests:\n  - new\n"},
      {"", "tests:\n  - new\n"},
      {"a: 1\r\ntests :\r\n- old\r\nb: 2\r\n", "a: 1\r\ntests:\n  - new\nb: 2\r\n"},
  };
  for (const auto& [definition, expected] : cases) {
    const EditedDefinition edited = WithTestsBlock(definition, block);
    EXPECT_EQ(edited.text, expected) << definition;
    EXPECT_EQ(edited.problem, "") << definition;
  }
  // A text not written as 'key: value' lines is refused, not given a second tests key.
  for (const char* refused : {"{id: a, tests: []}\n", "  id: a\n  tests: []\n", "[1, 2]\n"}) {
    const EditedDefinition edited = WithTestsBlock(refused, block);
    EXPECT_EQ(edited.text, "") << refused;
    EXPECT_NE(edited.problem, "") << refused;
  }
}

// What a site sent goes into the block, and must read back as the same bytes: quotes, control
// characters and YAML's own syntax stay inside their scalar.
TEST(SiteTestWriter, TheBlockReadsBackAsTheTestsItWasWrittenFrom) {
  const std::string hostile = "a\"b\\c: d # e\t\x1b[2J\r\n- {x: 1}\xc2\x85 中文 '";
  std::vector<SiteTest> tests(4);
  tests[0].keyword = hostile;
  tests[0].page = 1;
  tests[0].address = "x";
  tests[1].kind = SiteTest::Kind::kResultPage;
  tests[1].savedPage = "demo/result-page-1.html";
  tests[1].charset = "gbk";
  tests[1].rows = {{hostile, "http://h/1", {}}, {"t", "", {}}};
  tests[2] = tests[1];
  tests[2].fullRows = true;
  tests[2].charset.clear();
  tests[2].rows[1].fields = {"magnet:?xt=urn:btih:" + std::string(40, 'a'),
                             std::string(40, 'a'),
                             "1 GB",
                             hostile,
                             "5",
                             "0"};
  tests[3].kind = SiteTest::Kind::kDetailPage;
  tests[3].savedPage = "demo/detail-page.html";
  tests[3].magnets = {hostile, "magnet:?xt=urn:btih:x&amp;dn=y"};

  const std::string text = WithTestsBlock(BuiltInSiteText(), TestsBlock(tests) + "# after\n").text;
  const LoadedSite loaded = ParseSiteDefinition(text, "written.yaml", "");
  ASSERT_TRUE(loaded.definition) << FirstError(loaded.problems) << "\n" << text;
  const std::vector<SiteTest>& read = loaded.definition->tests;
  ASSERT_EQ(read.size(), tests.size());
  for (std::size_t i = 0; i < tests.size(); ++i) {
    EXPECT_EQ(read[i].kind, tests[i].kind) << i;
    EXPECT_EQ(read[i].keyword, tests[i].keyword) << i;
    EXPECT_EQ(read[i].address, tests[i].address) << i;
    EXPECT_EQ(read[i].savedPage, tests[i].savedPage) << i;
    EXPECT_EQ(read[i].charset, tests[i].charset) << i;
    EXPECT_EQ(read[i].fullRows, tests[i].fullRows) << i;
    EXPECT_EQ(read[i].magnets, tests[i].magnets) << i;
    ASSERT_EQ(read[i].rows.size(), tests[i].rows.size()) << i;
    for (std::size_t r = 0; r < tests[i].rows.size(); ++r) {
      EXPECT_EQ(read[i].rows[r].title, tests[i].rows[r].title) << i << " " << r;
      EXPECT_EQ(read[i].rows[r].address, tests[i].rows[r].address) << i << " " << r;
      EXPECT_EQ(read[i].rows[r].fields, tests[i].rows[r].fields) << i << " " << r;
    }
  }
  // The rest of the definition is as it was.
  EXPECT_EQ(text.substr(0, text.find("\ntests:")),
            std::string(BuiltInSiteText().substr(0, BuiltInSiteText().find("\ntests:"))));
}

}  // namespace
}  // namespace mf

namespace mf {
namespace {

// A site at https://s.example with this search address and these other keys.
LoadedSite Defined(const std::string& address, const std::string& rest) {
  LoadedSite loaded = ParseSiteDefinition(
      "format: 1\nid: s\nname: s\nmirrors: [https://s.example]\nsearch: {address: \"" + address +
          "\"}\n" + rest,
      "s.yaml", "");
  EXPECT_TRUE(loaded.definition) << FirstError(loaded.problems);
  return loaded;
}

// Rows that pointers find in JSON answers, and what a bad answer or a bad row gives instead.
TEST(ReadEntries, JsonRowsBecomeRowsAndEveryBadAnswerOrRowIsNamed) {
  const LoadedSite loaded =
      Defined("{base}/s?q={keyword}&p={page}",
              "page-format: json\n"
              "entries: {rows: /data/list, title: /name, hash: /ih, size: /size, seeders: /s/0, "
              "magnet: /m}\n");
  ASSERT_TRUE(loaded.definition);
  const ComApartmentScope apartment;
  RegExpMatcher matcher;
  regex markup;
  struct Case {
    std::string json;
    std::size_t rows;
    std::string problem;  // the first, when any
  } cases[] = {
      {R"({"data":{"list":[{"name":"\u4e2d A","ih":"ABCDEF0123456789abcdef0123456789ABCDEF01","size":12,"s":[7]}]}})",
       1, ""},
      {R"({"data":{"list":[{"name":"b","ih":"MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U"}]}})", 1, ""},
      {"<html>busy</html>", 0, "the page is not JSON"},
      {R"({"data":{}})", 0, "the rows pointer '/data/list' leads nowhere in the answer"},
      {R"({"data":{"list":{"name":"x"}}})", 0,
       "the rows pointer '/data/list' leads to object, not an array"},
      {R"({"data":{"list":[{"name":"c","ih":"abc"}]}})", 0,
       "row 1: 'abc' is no info-hash (40 hex or 32 base32 characters)"},
      {R"({"data":{"list":[{"ih":"abcdef0123456789abcdef0123456789abcdef01"}]}})", 0,
       "row 1: left out: it has no title"},
      // An item without a torrent is quietly no row; a magnet that could not be handed over is
      // none, and the hash gives the row its magnet.
      {R"({"data":{"list":[{"name":"e"}]}})", 0, ""},
      {R"({"data":{"list":[{"name":"f","m":"magnet:?xt=urn:btih:x&dn=a\nb","ih":"abcdef0123456789abcdef0123456789abcdef01"}]}})",
       1,
       "row 1: 'magnet:?xt=urn:btih:x&dn=a\\nb' is not taken as its magnet: it holds a control "
       "character, a line break or a space"},
      {R"({"data":{"list":[{"name":"g","m":"file:///etc/passwd"}]}})", 0,
       "row 1: 'file:///etc/passwd' is not taken as its magnet: file: is not a download link's "
       "scheme "
       "(magnet:, ed2k:, thunder:, flashget:, qqdl:)"},
      {std::string(100, '[') + std::string(100, ']'), 0,
       "the JSON is nested deeper than 64 levels"},
      // Every container is a level, an empty one too: 64 are read, 65 refused.
      {"{\"data\":" + std::string(63, '[') + std::string(63, ']') + "}", 0,
       "the rows pointer '/data/list' leads nowhere in the answer"},
      {"{\"data\":" + std::string(64, '[') + std::string(64, ']') + "}", 0,
       "the JSON is nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    const PageEntries got =
        ReadEntries(matcher, markup, Text(c.json), *loaded.definition, Text("https://j.example"));
    EXPECT_EQ(got.rows.size(), c.rows) << c.json;
    EXPECT_EQ(got.problems.empty() ? "" : got.problems.front(), c.problem) << c.json;
  }
  const PageEntries first = ReadEntries(matcher, markup, Utf8ToGbk(Text(cases[0].json)),
                                        *loaded.definition, Text("https://j.example"));
  ASSERT_EQ(first.rows.size(), 1u);
  const EntryRow& row = first.rows.front();
  EXPECT_EQ(row.infoHash, "abcdef0123456789abcdef0123456789abcdef01");
  // The hash as the site wrote it; the title as UTF-8, percent-encoded.
  EXPECT_EQ(row.magnet,
            Text("magnet:?xt=urn:btih:ABCDEF0123456789abcdef0123456789ABCDEF01&dn=%E4%B8%AD%20A"));
  EXPECT_EQ(row.size, Text("12 B"));
  EXPECT_EQ(row.sizeBytes, 12);
  EXPECT_EQ(row.seeders, Text("7"));
  EXPECT_EQ(row.seederCount, 7);
  EXPECT_EQ(row.address, Text());
  EXPECT_EQ(ReadEntries(matcher, markup, Utf8ToGbk(Text(cases[1].json)), *loaded.definition, Text())
                .rows.front()
                .infoHash,
            "6162636465666768696a6b6c6d6e6f7071727374");  // base32 of "abcdefghijklmnopqrst"
}

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) {
    repeated += text;
  }
  return repeated;
}

// A site's rows keep its text as it wrote it, from a UTF-8 or a GBK page, references decoded to
// any character; its keyword goes out in its keyword encoding, or is refused when GBK cannot
// write it. The built-in site keeps the program's code page.
TEST(ReadEntries, ASiteKeepsItsTextAsItWroteIt) {
  const std::string entries =
      R"x(entries: {pattern: '<li><a href="(.*?)">(.*?)</a></li>', link-group: 1, title-group: 2,
          title-cleanup: [{remove: '</?b>'}, decode-references, trim]}
detail: {address: '{base}{link}', magnet-pattern: '(magnet:[^"]+)'}
)x";
  const LoadedSite utf8 = Defined("{base}/s?q={keyword}&p={page}", entries);
  const LoadedSite gbk = Defined("{base}/s?q={keyword}&p={page}", "page-encoding: gbk\n" + entries);
  ASSERT_TRUE(utf8.definition && gbk.definition);
  const SiteDefinition& site = *utf8.definition;
  const std::string li = "<li><a href=\"/t/한\"><b>Björk</b> 한국어 &#x1F3AC; &amp; 中文</a></li>";
  const Text base("https://s.example");
  const ComApartmentScope apartment;
  RegExpMatcher matcher;
  regex markup;
  for (const auto& [page, charset] : {std::pair{Bytes(li), ""}, {Bytes(li), "utf-8"}}) {
    const PageEntries got =
        ReadEntries(matcher, markup, SitePageText(page, site, charset), site, base);
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0].title, Text("Björk 한국어 🎬 & 中文"));
    EXPECT_EQ(got.rows[0].address, Text("https://s.example/t/%ED%95%9C"));
  }
  // A GBK page is converted once; a character it cannot hold comes as a reference.
  const Bytes gbkPage(Text("<li><a href=\"/1\">中文 &#xD55C;</a></li>"_gbk).view());
  EXPECT_EQ(ReadEntries(matcher, markup, SitePageText(gbkPage, *gbk.definition, ""),
                        *gbk.definition, base)
                .rows.front()
                .title,
            Text("中文 한"));
  EXPECT_EQ(
      FindMagnetLinks(
          matcher, SitePageText(Bytes("<a href=\"magnet:?xt=urn:btih:a&dn=한\">"), site, ""), site),
      std::vector<Text>{Text("magnet:?xt=urn:btih:a&dn=한")});

  EXPECT_EQ(ResultPageAddress(site, base, SiteKeyword("Björk 한", site), Text("1")),
            Text("https://s.example/s?q=%42%6A%C3%B6%72%6B%20%ED%95%9C&p=1"));
  EXPECT_EQ(KeywordRefusal("Björk 한 🎬", site), "");
  SiteDefinition gbkKeyword = site;
  gbkKeyword.keywordEncoding = KeywordEncoding::kGbk;
  EXPECT_EQ(ResultPageAddress(gbkKeyword, base, SiteKeyword("中文", gbkKeyword), Text("1")),
            Text("https://s.example/s?q=%D6%D0%CE%C4&p=1"));
  EXPECT_EQ(KeywordRefusal("Björk 中 한 ö", gbkKeyword),
            "the keyword holds characters that GBK cannot write, and s sends its keyword in GBK: "
            "'ö한'");
  EXPECT_EQ(KeywordRefusal("한", BuiltInSite()),
            "the keyword holds characters outside code page 936 (GBK), the program's text: '한'");
  EXPECT_EQ(SiteKeyword("中文", BuiltInSite()), "中文"_gbk);
  EXPECT_EQ(SiteTextToUtf8("中文"_gbk, BuiltInSite()), "中文");
}

// A page whose patterns backtrack without end costs at most its matching budget: what gave up
// is named (never "it has no title"), and the rows read before it are kept. Each case: the
// entries' keys of a definition, a page (rows of ordinary titles, then hostile ones) and what it
// must give.
TEST(ReadEntries, APagesMatchingIsBoundedAndSaysWhatGaveUp) {
  const std::string runaway = std::string(40, 'a') + "!";  // (?:a|aa)+ tries every split of it
  const std::string nearLimit = std::string(29, 'a') + "c";
  const auto page = [](int plain, int hostile, const std::string& title, const std::string& tail) {
    std::string text;
    for (int i = 0; i < plain + hostile; ++i) {
      text += "<li><a href=\"/t/" + std::to_string(i) + "\">" +
              (i < plain ? "plain " + std::to_string(i) : title) + "</a>" + tail + "</li>\n";
    }
    return text;
  };
  std::string padding;  // 3.9 KB of optional parts before the backtracking one
  for (int i = 0; i < 650; ++i) {
    padding += "(?:x)?";
  }
  const std::string link = R"x(entries: {pattern: '<li><a href="(.*?)">(.*?)</a>)x";
  struct Case {
    std::string entries;
    std::string page;
    std::size_t rows;
    std::string firstProblem;
    std::string lastProblemEnd;
  } cases[] = {
      // One title's clean-up over the match limit: that row alone is left out, and says why.
      {link +
           R"x(</li>', link-group: 1, title-group: 2, title-cleanup: [{remove: '(?:a|aa)+$'}]})x",
       page(3, 1, runaway, "") + page(2, 0, "", ""), 5,
       "row 4: left out: the clean-up pattern gave up (too much backtracking)",
       "the clean-up pattern gave up (too much backtracking)"},
      // A padded clean-up on every title: the page's budget ends it; the plain rows stay.
      {link + R"x(</li>', link-group: 1, title-group: 2, title-cleanup: [{remove: ')x" + padding +
           R"x((?:a|aa)+$'}]})x",
       page(3, 60, runaway, ""), 3,
       "row 4: left out: the clean-up pattern gave up (too much backtracking)",
       "more rows left out: the page's matching took too long"},
      // An entry pattern that stays under the match limit on every match: the budget ends the
      // page, with the rows matched before it.
      {link + R"x(<i>(?:(?:a|aa)+b|(?:a|aa)+c)</i></li>', link-group: 1, title-group: 2})x",
       page(400, 0, "", "<i>" + nearLimit + "</i>"), 0,
       "the entry pattern gave up (the page's matching took too long) after ", " rows"},
  };
  const ComApartmentScope apartment;
  RegExpMatcher matcher;
  regex markup;
  for (const Case& c : cases) {
    const LoadedSite loaded =
        Defined("{base}/s?q={keyword}",
                c.entries + "\ndetail: {address: '{base}{link}', magnet-pattern: '(m)'}\n");
    ASSERT_TRUE(loaded.definition) << c.entries.substr(0, 80);
    const PageEntries got =
        ReadEntries(matcher, markup, Text(c.page), *loaded.definition, Text("https://s.example"));
    ASSERT_FALSE(got.problems.empty()) << c.entries.substr(0, 80);
    if (c.rows > 0) {
      EXPECT_EQ(got.rows.size(), c.rows) << c.entries.substr(0, 80);
    } else {
      EXPECT_GT(got.rows.size(), 0u);
      EXPECT_LT(got.rows.size(), 400u);
    }
    EXPECT_EQ(got.problems.front().substr(0, c.firstProblem.size()), c.firstProblem);
    EXPECT_TRUE(got.problems.back().ends_with(c.lastProblemEnd)) << got.problems.back();
    for (const EntryRow& row : got.rows) {
      EXPECT_TRUE(row.title.view().starts_with("plain") || c.rows == 0) << row.title.view();
    }
  }
}

// What an XML answer may be instead of a feed (sites/demo-feed.yaml's saved answers show what
// a feed's rows give): no XML, a document without the rows' place, deep, or long.
TEST(ReadEntries, EveryXmlAnswerGivesRowsOrSaysWhyNot) {
  const LoadedSite loaded = Defined("{base}/rss?q={keyword}&p={page}",
                                    "page-format: xml\nentries: {rows: /rss/channel/item, title: "
                                    "title, magnet: enclosure/@url}\n");
  ASSERT_TRUE(loaded.definition);
  const ComApartmentScope apartment;
  RegExpMatcher matcher;
  regex markup;
  const std::string item =
      "<item><title>t</title><enclosure url=\"magnet:?xt=urn:btih:"
      "abcdef0123456789abcdef0123456789abcdef01\"/></item>";
  struct Case {
    std::string xml;
    std::size_t rows;
    std::string problem;  // the start of the first, when any
  } cases[] = {
      {"<rss><channel></channel></rss>", 0, ""},  // no results: no items
      {"<html><body>busy</html>", 0, "the answer is not XML: "},
      {"{\"json\": true}", 0, "the answer is not XML: "},
      {"<feed><entry/></feed>", 0, "the rows path '/rss/channel/item' leads nowhere"},
      {Repeated("<a>", 100000), 0, "the answer is not XML: "},  // deep and never closed
      {Repeated("<a>", 100000) + Repeated("</a>", 100000), 0,
       "the rows path '/rss/channel/item' leads nowhere"},
      {"<rss><channel>" + Repeated(item, 5000) + "</channel></rss>", 5000, ""},
  };
  for (const Case& c : cases) {
    const PageEntries got =
        ReadEntries(matcher, markup, Text(c.xml), *loaded.definition, Text("https://s.example"));
    EXPECT_EQ(got.rows.size(), c.rows) << c.xml.substr(0, 60);
    EXPECT_EQ(got.problems.empty() ? "" : got.problems.front().substr(0, c.problem.size()),
              c.problem)
        << c.xml.substr(0, 60);
  }
}

// Sizes, dates and counts as sites write them (tests/data/row_values.txt): the number each reads
// as, or none, and the one form it is shown in.
TEST(RowValues, EachTextReadsAsItsNumberAndIsShownInOneForm) {
  std::ifstream in(fs::path(MF_TEST_DATA_DIR) / "row_values.txt");
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') {
      continue;
    }
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) {
      fields.push_back(field);
    }
    ASSERT_EQ(fields.size(), 4u) << line;
    const std::size_t colon = fields[0].find(':');
    const std::string kind = fields[0].substr(0, colon);
    const std::string unit = colon == std::string::npos ? "" : fields[0].substr(colon + 1);
    std::optional<std::int64_t> number;
    std::string shown;
    if (kind == "size") {
      const std::map<std::string, std::int64_t> units = {{"", 1}, {"KiB", 1024}, {"GiB", 1 << 30}};
      number = SizeInBytes(fields[1], units.at(unit));
      shown = number ? ShownSize(*number) : "";
    } else if (kind == "date") {
      const std::map<std::string, std::int32_t> zones = {{"", 0}, {"+08:00", 8 * 3600}};
      number = DateSeconds(fields[1], zones.at(unit));
      shown = number ? ShownDate(*number) : "";
    } else {
      number = WholeCount(fields[1]);
      shown = number ? std::to_string(*number) : "";
    }
    EXPECT_EQ(number ? std::to_string(*number) : "-", fields[2]) << line;
    EXPECT_EQ(number ? shown : "-", fields[3]) << line;
    ++checked;
  }
  EXPECT_GT(checked, 60);
}

TEST(InfoHash, FortyHexOrThirtyTwoBase32CharactersOnly) {
  EXPECT_EQ(NormalizedInfoHash("ABCDEF0123456789ABCDEF0123456789ABCDEF01"),
            "abcdef0123456789abcdef0123456789abcdef01");
  EXPECT_EQ(NormalizedInfoHash("mfrggzdfmztwq2lknnwg23tpobyxe43u"),
            "6162636465666768696a6b6c6d6e6f7071727374");
  EXPECT_FALSE(NormalizedInfoHash("ABCDEF0123456789ABCDEF0123456789ABCDEF0G"));  // not hex
  EXPECT_FALSE(NormalizedInfoHash("MFRGGZDFMZTWQ2LKNNWG23TPOBYXE431"));          // 1 is no base32
  EXPECT_FALSE(NormalizedInfoHash("abcdef0123456789abcdef0123456789abcdef0"));   // 39
  EXPECT_EQ(InfoHashOfMagnet(
                "magnet:?dn=x&amp;xt=urn:btih:ABCDEF0123456789ABCDEF0123456789ABCDEF01&amp;tr=u"),
            "abcdef0123456789abcdef0123456789abcdef01");
  EXPECT_FALSE(InfoHashOfMagnet("magnet:?dn=xt=urn:btih:ABCDEF0123456789ABCDEF0123456789ABCDEF01"));
  // Every spelling that the download-link filter lets through names the same torrent.
  for (const char* magnet :
       {"MAGNET:?XT=URN:BTIH:ABCDEF0123456789ABCDEF0123456789ABCDEF01",
        "magnet:?xt.1=urn:sha1:x&xt.2=urn:btih:abcdef0123456789abcdef0123456789abcdef01",
        "magnet:?dn=y&Xt.1=Urn:BtIh:vpg66ajdivtytk6n54asgrlhrgv433yb"}) {
    EXPECT_EQ(InfoHashOfMagnet(magnet), "abcdef0123456789abcdef0123456789abcdef01") << magnet;
  }
  EXPECT_FALSE(InfoHashOfMagnet("magnet:?xt.=urn:btih:abcdef0123456789abcdef0123456789abcdef01"));
}

}  // namespace
}  // namespace mf
