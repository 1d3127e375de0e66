// The command line's argument parsing, output escaping and progress lines, and the live check of
// sites against local servers that play each verdict.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "cli/progress.h"
#include "cli/site_commands.h"
#include "cli/sites_check.h"
#include "hostile_server.h"
#include "loopback_server.h"
#include "platform/printable_text.h"
#include "site/check_record.h"
#include "site/seen_torrents.h"
#include "site/site_definition.h"

namespace mf::cli {
namespace {

std::variant<CliOptions, std::string> Parse(std::vector<std::string> arguments) {
  return ParseCliArguments(arguments);
}

std::string ErrorOf(std::vector<std::string> arguments) {
  auto parsed = Parse(std::move(arguments));
  return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "(parsed)";
}

TEST(CliArguments, SearchAndMagnetsTakeTheirOptionsInEitherSpelling) {
  const auto search = std::get<CliOptions>(
      Parse({"search", "电 影", "--pages=7", "--site", "http://h", "--format", "json", "-q"}));
  EXPECT_EQ(search.command, Command::kSearch);
  EXPECT_EQ(search.keyword, "电 影");
  EXPECT_EQ(search.pages, 7);
  EXPECT_EQ(search.site, "http://h");
  EXPECT_EQ(search.format, Format::kJson);
  EXPECT_TRUE(search.quiet);
  EXPECT_EQ(std::get<CliOptions>(Parse({"search", "a"})).pages, 0);  // the site's own count
  EXPECT_EQ(std::get<CliOptions>(Parse({"magnets", "u", "--mirror=http://m"})).mirror, "http://m");
  const auto test = std::get<CliOptions>(Parse({"site", "test", "a", "b.yaml"}));
  EXPECT_EQ(test.command, Command::kSiteTest);
  EXPECT_EQ(test.sites, (std::vector<std::string>{"a", "b.yaml"}));
  EXPECT_EQ(std::get<CliOptions>(Parse({"search", "--", "--a"})).keyword, "--a");
  const auto probe = std::get<CliOptions>(
      Parse({"site", "probe", "x.yaml", "电影", "--save=out", "--force", "--mirror", "http://m"}));
  EXPECT_EQ(probe.command, Command::kSiteProbe);
  EXPECT_EQ(probe.sites, (std::vector<std::string>{"x.yaml"}));
  EXPECT_EQ(probe.keyword, "电影");
  EXPECT_EQ(probe.pages, 1);  // one page unless asked
  EXPECT_EQ(probe.saveDir, "out");
  EXPECT_TRUE(probe.force);
  EXPECT_EQ(std::get<CliOptions>(Parse({"site", "probe", "a", "b", "--pages", "3"})).pages, 3);
  const auto several = std::get<CliOptions>(
      Parse({"search", "a", "--site=x,b.yaml,http://h:1/p", "--jobs", "2", "--pages", "3"}));
  EXPECT_EQ(several.sites, (std::vector<std::string>{"x", "b.yaml", "http://h:1/p"}));
  EXPECT_EQ(several.jobs, 2);
  EXPECT_FALSE(several.allSites);
  EXPECT_EQ(std::get<CliOptions>(Parse({"search", "a"})).jobs, 4);
  EXPECT_TRUE(std::get<CliOptions>(Parse({"search", "a", "--all-sites"})).allSites);
  // magnets takes one site: a comma is part of its name.
  EXPECT_EQ(std::get<CliOptions>(Parse({"magnets", "u", "--site", "a,b"})).sites,
            (std::vector<std::string>{"a,b"}));

  const auto magnets =
      std::get<CliOptions>(Parse({"--verbose", "magnets", "http://h/d", "--open", "--raw"}));
  EXPECT_EQ(magnets.command, Command::kMagnets);
  EXPECT_EQ(magnets.url, "http://h/d");
  EXPECT_EQ(magnets.format, Format::kText);
  EXPECT_TRUE(magnets.open);
  EXPECT_TRUE(magnets.raw);
  EXPECT_FALSE(std::get<CliOptions>(Parse({"magnets", "u"})).raw);
  EXPECT_TRUE(magnets.verbose);

  EXPECT_FALSE(std::get<CliOptions>(Parse({"search", "a"})).proxy.has_value());

  const auto check = std::get<CliOptions>(
      Parse({"sites", "check", "a", "b.yaml", "--mirror=http://m", "--jobs=8", "--format=json"}));
  EXPECT_EQ(check.command, Command::kSitesCheck);
  EXPECT_EQ(check.sites, (std::vector<std::string>{"a", "b.yaml"}));
  EXPECT_EQ(check.mirror, "http://m");
  EXPECT_EQ(check.jobs, 8);
  EXPECT_EQ(check.format, Format::kJson);

  EXPECT_EQ(std::get<CliOptions>(Parse({"search", "--help"})).command, Command::kHelp);
  EXPECT_EQ(std::get<CliOptions>(Parse({"bogus", "--version"})).command, Command::kVersion);
}

TEST(CliArguments, ABadCommandLineGetsOneLineNamingTheBadValue) {
  EXPECT_EQ(ErrorOf({}), "a command is needed: search, magnets, sites or site");
  EXPECT_EQ(ErrorOf({"find", "x"}), "unknown command 'find' (search, magnets, sites or site)");
  EXPECT_EQ(ErrorOf({"site", "lint"}), "site lint needs a FILE");
  EXPECT_EQ(ErrorOf({"site", "frob"}), "site needs lint, test or probe, not 'frob'");
  EXPECT_EQ(ErrorOf({"site", "probe", "a"}), "site probe needs an ID or FILE and a KEYWORD");
  EXPECT_EQ(ErrorOf({"site", "probe", "a", "b", "c"}),
            "site probe takes one site and one keyword (quote a keyword with spaces): 'c'");
  EXPECT_EQ(ErrorOf({"site", "probe", "a", "b", "--save="}), "--save takes a folder, not ''");
  EXPECT_EQ(ErrorOf({"site", "test", "--force"}), "--force does not go with site test");
  EXPECT_EQ(ErrorOf({"search", "a", "--save", "d"}), "--save does not go with search");
  EXPECT_EQ(ErrorOf({"sites", "--site", "x"}), "--site does not go with sites");
  EXPECT_EQ(ErrorOf({"search"}), "search needs a KEYWORD");
  EXPECT_EQ(ErrorOf({"magnets", "u", "v"}), "one URL at most (quote a keyword with spaces): 'v'");
  for (const char* pages : {"0", "-1", "x", "2147483648", "3x", ""}) {
    EXPECT_EQ(ErrorOf({"search", "a", "--pages", pages}),
              "--pages takes a whole number from 1 to 2147483647: '" + std::string(pages) + "'");
  }
  EXPECT_EQ(ErrorOf({"search", "a", "--format", "text"}), "--format takes tsv or json: 'text'");
  EXPECT_EQ(ErrorOf({"magnets", "u", "--format=tsv"}), "--format takes text or json: 'tsv'");
  EXPECT_EQ(ErrorOf({"magnets", "u", "--pages", "2"}), "--pages does not go with magnets");
  EXPECT_EQ(ErrorOf({"search", "a", "--open"}), "--open does not go with search");
  EXPECT_EQ(ErrorOf({"search", "a", "--raw"}), "--raw does not go with search");
  EXPECT_EQ(ErrorOf({"search", "a", "--site"}), "--site needs a value");
  EXPECT_EQ(ErrorOf({"search", "a", "--site", ""}),
            "--site takes an id, a definition file or an address, not ''");
  EXPECT_EQ(ErrorOf({"search", "a", "--site=http://h/#f"}),
            "--site: a site address cannot hold a fragment ('#'): 'http://h/#f'");
  EXPECT_EQ(ErrorOf({"search", "a", "--quiet=yes"}), "--quiet takes no value: '--quiet=yes'");
  EXPECT_EQ(ErrorOf({"search", "a", "--site", "x,,y"}), "--site: an empty name in the list 'x,,y'");
  EXPECT_EQ(ErrorOf({"search", "a", "--site", "x,"}), "--site: an empty name in the list 'x,'");
  EXPECT_EQ(ErrorOf({"search", "a", "--site", "x,y,x"}), "--site names 'x' twice");
  EXPECT_EQ(ErrorOf({"search", "a", "--site", "x,ftp://h"}),
            "--site: not an http:// or https:// address: 'ftp://h'");
  EXPECT_EQ(ErrorOf({"search", "a", "--all-sites", "--site", "x"}),
            "--all-sites does not go with --site");
  EXPECT_EQ(ErrorOf({"search", "a", "--site", "x", "--all-sites"}),
            "--all-sites does not go with --site");
  EXPECT_EQ(ErrorOf({"magnets", "u", "--all-sites"}), "--all-sites does not go with magnets");
  EXPECT_EQ(ErrorOf({"sites", "--jobs", "2"}), "--jobs does not go with sites");
  EXPECT_EQ(ErrorOf({"sites", "list"}), "sites takes no argument but check: 'list'");
  EXPECT_EQ(ErrorOf({"sites", "check", "--pages", "2"}), "--pages does not go with sites check");
  EXPECT_EQ(ErrorOf({"sites", "check", "--format", "text"}), "--format takes tsv or json: 'text'");
  for (const char* jobs : {"0", "17", "x", ""}) {
    EXPECT_EQ(ErrorOf({"search", "a", "--jobs", jobs}),
              "--jobs takes a whole number from 1 to 16: '" + std::string(jobs) + "'");
  }
  EXPECT_EQ(ErrorOf({"search", "a", "-x"}), "unknown option '-x'");
  EXPECT_EQ(ErrorOf({"search", "a", "--proxy"}), "--proxy needs a value");
  const std::string outside =
      "the keyword holds characters outside code page 936 (GBK), the "
      "program's text: ";
  EXPECT_EQ(ErrorOf({"search", "한국어"}), outside + "'한국어'");
  EXPECT_EQ(ErrorOf({"search", "电影 🎬 é 🎬 ü"}), outside + "'🎬'");
  // A named site is asked once it is loaded: a UTF-8 site takes any keyword.
  EXPECT_EQ(std::get<CliOptions>(Parse({"site", "probe", "a", "한"})).keyword, "한");
  EXPECT_EQ(std::get<CliOptions>(Parse({"search", "Björk", "--site", "a"})).keyword, "Björk");
  EXPECT_EQ(std::get<CliOptions>(Parse({"search", "纪录片 ü é ABC"})).keyword, "纪录片 ü é ABC");
}

// Every --proxy value of tests/data/proxy_addresses.txt, with any command, gives its line's
// outcome; no error shows a password.
TEST(CliArguments, ProxyAddressesAreCheckedAndDecoded) {
  std::ifstream table(MF_TEST_DATA_DIR "/proxy_addresses.txt");
  int cases = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const std::string given = line.substr(0, line.find('\t'));
    auto parsed = Parse(
        {cases % 2 == 0 ? "site" : "magnets", cases % 2 == 0 ? "test" : "u", "--proxy=" + given});
    std::string got =
        std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "";
    if (const auto* options = std::get_if<CliOptions>(&parsed); options && options->proxy) {
      const ProxySetting& proxy = *options->proxy;
      got = "ok " + proxy.Address() +
            (proxy.user.empty() ? "" : " " + proxy.user + ":" + proxy.password);
    }
    EXPECT_EQ(given + "\t" + got, line);
    EXPECT_TRUE(got.starts_with("ok ") || got.find("hush") == std::string::npos) << got;
    ++cases;
  }
  EXPECT_GT(cases, 25);
}

// A password on the command line is hidden from the process list once read; a file that holds
// the address instead must be private and regular (a FIFO would hang, a directory is no file).
TEST(CliArguments, ProxyPasswordsStayOutOfTheProcessList) {
  std::string words[] = {
      "p",  "--proxy", "http://u:secret@h:1", "--proxy=socks5h://a:b%40c@h", "-proxy", "http://h:1",
      "--", "--proxy", "http://u:kept@h"};
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  HideProxyPasswords(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(words[2], "http://u:******@h:1");
  EXPECT_EQ(words[3], "--proxy=socks5h://a:*****@h");
  EXPECT_EQ(words[5], "http://h:1");
  EXPECT_EQ(words[8], "http://u:kept@h");
  EXPECT_EQ(ErrorOf({"search", "a", "--proxy-file", "/"}),
            "--proxy-file: '/' is not a regular file");
  EXPECT_EQ(ErrorOf({"search", "a", "--proxy-file", "/nonexistent/p"}),
            "--proxy-file: cannot read '/nonexistent/p': No such file or directory");
  EXPECT_EQ(ErrorOf({"sites", "--proxy", "http://h", "--proxy-file=f"}),
            "--proxy and --proxy-file exclude each other");
}

TEST(SeenTorrents, ATorrentIsKnownByItsHashInEitherCaseAndOnlyAHashCounts) {
  SeenTorrents seen;
  const std::string hash(40, 'a');
  EXPECT_EQ(seen.FirstRow(hash, 3), 0);
  EXPECT_EQ(seen.FirstRow(std::string(40, 'A'), 9), 3);
  EXPECT_EQ(seen.FirstRow(hash, 10), 3);
  EXPECT_EQ(seen.FirstRow(std::string(39, 'a') + "b", 11), 0);
  for (const std::string& none : {std::string(40, 'g'), std::string(38, 'a'), std::string()}) {
    EXPECT_EQ(seen.FirstRow(none, 12), 0);
    EXPECT_EQ(seen.FirstRow(none, 13), 0) << none;
  }
  EXPECT_EQ(seen.Count(), 2u);
}

TEST(CliOutput, FieldsNeverBreakTheirLine) {
  EXPECT_EQ(TsvField("a\tb\nc\rd\\e 中"), "a\\tb\\nc\\rd\\\\e 中");
  EXPECT_EQ(EntryTsv(3, "t\tx", "http://h/d"), "3\tt\\tx\thttp://h/d\n");
  EXPECT_EQ(JsonString("q\"b\\n\n\x01\x7f中"), "\"q\\\"b\\\\n\\u000a\\u0001\\u007f中\"");
  EXPECT_EQ(EntryJson(1, 2, "t", "u"), "{\"number\":1,\"page\":2,\"title\":\"t\",\"url\":\"u\"}\n");
  EXPECT_EQ(LinksJson({}), "[]\n");
  WideEntry entry{7,   2,   "s", "t\tx", "", "magnet:?xt=urn:btih:ab", "ab", "1 GB", "",
                  "5", "0", {},  {},     {}};
  EXPECT_EQ(WideEntryTsvHeader(),
            "number\ttitle\turl\tmagnet\thash\tsize\tdate\tseeders\tleechers\tsite\n");
  EXPECT_EQ(WideEntryTsv(entry), "7\tt\\tx\t\tmagnet:?xt=urn:btih:ab\tab\t1 GB\t\t5\t0\ts\n");
  EXPECT_EQ(WideEntryJson(entry),
            "{\"number\":7,\"page\":2,\"site\":\"s\",\"title\":\"t\\u0009x\",\"magnet\":"
            "\"magnet:?xt=urn:btih:ab\",\"hash\":\"ab\",\"size\":\"1 GB\",\"seeders\":\"5\","
            "\"leechers\":\"0\"}\n");
  // Numbers the site's text was read as are JSON integers.
  entry.sizeBytes = std::int64_t{1} << 30;
  entry.seederCount = 5;
  entry.leecherCount = 0;
  EXPECT_NE(WideEntryJson(entry).find(
                "\"size\":\"1 GB\",\"size_bytes\":1073741824,\"seeders\":5,\"leechers\":0}"),
            std::string::npos);
  EXPECT_EQ(SameTorrentJson(3, 1, "b", ""), "{\"same_as\":3,\"page\":1,\"site\":\"b\"}\n");
  EXPECT_EQ(SameTorrentJson(3, 1, "b", "u"),
            "{\"same_as\":3,\"page\":1,\"site\":\"b\",\"url\":\"u\"}\n");
  EXPECT_EQ(LinksJson({"a", "b&c"}), "[\"a\",\"b&c\"]\n");
}

// What a hostile site may put in a title or a link: no control character reaches the terminal,
// in TSV nor in JSON (where the escapes are JSON's, the same string to a reader of JSON).
TEST(CliOutput, ControlCharactersFromASiteAreWrittenAsText) {
  const struct {
    std::string given, tsv, json;
  } titles[] = {
      {"T\x1b]0;PWNED\x07\x1b[2J\x1b[31mred", "T\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mred",
       "T\\u001b]0;PWNED\\u0007\\u001b[2J\\u001b[31mred"},
      {std::string("a\0b\x01\x1f\x7f", 6), "a\\x00b\\x01\\x1f\\x7f",
       "a\\u0000b\\u0001\\u001f\\u007f"},
      {"C1 \xc2\x9b"
       "31m \xc2\x85 \xc2\x80",
       "C1 \\u009b31m \\u0085 \\u0080", "C1 \\u009b31m \\u0085 \\u0080"},
      {"kept \xc2\xa0\xc3\x9b 中 \\", "kept \xc2\xa0\xc3\x9b 中 \\\\",
       "kept \xc2\xa0\xc3\x9b 中 \\\\"},
      // A lone C1 byte is no UTF-8 (an 8-bit terminal's CSI), nor is a cut character.
      {"lone \x9b"
       "31m cut \xe4\xb8",
       "lone \\x9b31m cut \\xe4\\xb8", "lone \\ufffd31m cut \\ufffd\\ufffd"},
      // Format characters turn or hide what follows: direction overrides, zero-width ones, tags.
      {"\xe2\x80\xae"
       "gnp.exe \xe2\x81\xa6x\xe2\x80\x8b\xef\xbb\xbf\xf3\xa0\x80\x81 \xf0\x9f\x98\x80",
       "\\u202egnp.exe \\u2066x\\u200b\\ufeff\\U000e0001 \xf0\x9f\x98\x80",
       "\\u202egnp.exe \\u2066x\\u200b\\ufeff\\udb40\\udc01 \xf0\x9f\x98\x80"},
      // Letters of every script, as a UTF-8 site writes them, stay as they are.
      {"Björk 한국어 🎬", "Björk 한국어 🎬", "Björk 한국어 🎬"},
  };
  for (const auto& title : titles) {
    EXPECT_EQ(TsvField(title.given), title.tsv);
    EXPECT_EQ(JsonString(title.given), "\"" + title.json + "\"");
  }
  // Error messages and text output: the same, but a backslash stays one.
  EXPECT_EQ(platform::PrintableText("a\\b\x1b[2J\r\n"), "a\\b\\x1b[2J\\r\\n");
}

// What was written to `stream`, a temporary file, which is closed.
std::string Contents(std::FILE* stream) {
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
    text += static_cast<char>(c);
  }
  std::fclose(stream);
  return text;
}

std::string Written(Progress::Style style) {
  std::FILE* stream = std::tmpfile();
  {
    Progress progress(stream, style, 4);
    progress.PageDone(1, 20);
    progress.PageFailed(2, "timed out\x1b[2J");
    progress.PageDone(2, 20);
    progress.Clear();
  }
  return Contents(stream);
}

TEST(CliProgress, LinesForAFileABarForATerminalAndFailuresAlways) {
  const std::string failed = "magnet-finder-cli: page 2 not fetched: timed out\\x1b[2J\n";
  EXPECT_EQ(Written(Progress::Style::kLines),
            "page 1/4: 20 rows\n" + failed + "page 2/4: 20 rows\n");
  EXPECT_EQ(Written(Progress::Style::kQuiet), failed);
  const std::string bar = Written(Progress::Style::kBar);
  EXPECT_EQ(bar, "\r\x1b[K[#######.......................] page 1/4: 20 rows\r\x1b[K" + failed +
                     "\r\x1b[K[###############...............] page 2/4: 20 rows\r\x1b[K");
}

TEST(CliProgress, SeveralSitesAreEachNamed) {
  std::FILE* stream = std::tmpfile();
  {
    Progress progress(stream, Progress::Style::kLines, {{"a", 3}, {"b-site", 10}});
    progress.SitePageDone(1, 1, 20);
    progress.SitePageFailed(0, 1, "HTTP 500");
    progress.SitePageDone(0, 1, 0);
  }
  std::rewind(stream);
  char text[256] = {};
  EXPECT_GT(std::fread(text, 1, sizeof text - 1, stream), 0u);
  std::fclose(stream);
  EXPECT_STREQ(text,
               "b-site: page 1/10: 20 rows\nmagnet-finder-cli: a: page 1 not fetched: HTTP 500\n"
               "a: page 1/3: 0 rows\n");
}

// On a terminal of 40 columns every drawn line fits in 39, so none wraps; a bar left shown (the
// walk was stopped) ends with a line break.
TEST(CliProgress, TheBarFitsANarrowTerminalAndEndsItsLine) {
  int terminal = -1;
  int program = -1;
  winsize size{};
  size.ws_col = 40;
  ASSERT_EQ(openpty(&terminal, &program, nullptr, nullptr, &size), 0);
  std::FILE* stream = fdopen(program, "w");
  {
    Progress progress(stream, Progress::Style::kBar, 6);
    for (int page = 1; page <= 6; ++page) {
      progress.PageDone(page, page * 20L);
    }
  }
  std::fclose(stream);
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  ASSERT_TRUE(shown.ends_with("[" + std::string(18, '#') + "] page 6/6: 120 rows\r\n")) << shown;
  for (std::size_t line = 0; (line = shown.find("\x1b[K", line)) != std::string::npos; ++line) {
    EXPECT_LT(shown.find('\r', line) - line - 3, 40u) << shown;
  }
}

// Several sites on one line of 40 columns: cut with an ellipsis, never wrapped.
TEST(CliProgress, TheBarOfSeveralSitesFitsANarrowTerminal) {
  const auto drawn = [](std::vector<Progress::Site> sites) {
    int terminal = -1;
    int program = -1;
    winsize size{};
    size.ws_col = 40;
    EXPECT_EQ(openpty(&terminal, &program, nullptr, nullptr, &size), 0);
    std::FILE* stream = fdopen(program, "w");
    {
      Progress progress(stream, Progress::Style::kBar, std::move(sites));
      progress.SitePageDone(0, 3, 45);
    }
    std::fclose(stream);
    std::string shown;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    return shown;
  };
  EXPECT_EQ(drawn({{"demo-json", 10}, {"demo-table", 5}}),
            "\r\x1b[Kdemo-json 3/10 45 · demo-table 0/5 0\r\n");
  EXPECT_EQ(drawn({{"demo-json", 10}, {"demo-table", 5}, {"c", 100}}),
            "\r\x1b[Kdemo-json 3/10 45 · demo-table 0/5 0 ·…\r\n");
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream split(line);
  for (std::string field; std::getline(split, field, '\t');) {
    fields.push_back(field);
  }
  if (line.ends_with('\t')) {
    fields.emplace_back();
  }
  return fields;
}

// Every site of tests/data/site_checks.txt, checked at once against a local server that answers
// as its line says: each gets its line's verdict, rows and reason, the lines in the order given
// (the silent site first, ended by its deadline while the others are done), and the verdicts are
// kept for `sites`; a record file that is no record is passed over and written anew.
TEST(SitesCheck, EachSiteGetsTheVerdictItsAnswerEarns) {
  struct Case {
    std::vector<std::string> fields;  // id, format, answer, verdict, rows, reason
  };
  std::vector<Case> cases;
  std::map<std::string, std::pair<int, std::string>> answers;  // by id
  std::ifstream table(MF_TEST_DATA_DIR "/site_checks.txt");
  for (std::string line; std::getline(table, line);) {
    if (!line.empty() && line[0] != '#') {
      cases.push_back({Fields(line)});
      ASSERT_EQ(cases.back().fields.size(), 6u) << line;
      const std::string& answer = cases.back().fields[2];
      answers[cases.back().fields[0]] = {std::atoi(answer.c_str()),
                                         answer.substr(answer.find(' ') + 1)};
    }
  }
  ASSERT_GE(cases.size(), 15u);
  test::LocalServer local(std::make_unique<httplib::Server>());
  local.server().Get(
      R"(/([^/]+)/s)", [&](const httplib::Request& request, httplib::Response& response) {
        const auto& [status, body] = answers.at(request.matches[1]);
        response.status = status;
        response.set_content(body, body.starts_with('{') ? "application/json" : "text/html");
      });
  local.Start();
  test::HostileServer silent;
  silent.Script("/silent/s?q=%77%6F%72%64", test::Silence());  // "word", every byte escaped
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort());

  std::vector<SearchSite> sites;
  for (const Case& row : cases) {
    const std::string& id = row.fields[0];
    auto site = std::make_shared<SiteDefinition>();
    site->id = id;
    site->searchAddress = "{base}/" + id + "/s?q={keyword}";
    site->checkKeyword = "word";
    if (row.fields[1] == "json") {
      site->pageFormat = PageFormat::kJson;
      site->rowsPointer = "/rows";
      site->titlePointer = "/name";
      site->fieldPointers[static_cast<std::size_t>(RowField::kHash)] = "/hash";
    } else if (row.fields[1] == "xml") {
      site->pageFormat = PageFormat::kXml;
      site->rowsPointer = "/rss/channel/item";
      site->titlePointer = "title";
      site->fieldPointers[static_cast<std::size_t>(RowField::kHash)] = "hash";
    } else {
      site->entryPattern = Text("<a href=\"(.*?)\">(.*?)</a>");
      site->detailAddress = "{base}{link}";
      site->checkPageText = "Our Site";
    }
    const std::string& answer = row.fields[2];
    const std::string base = answer == "silent"    ? silent.BaseAddress()
                             : answer == "refused" ? refused
                             : answer == "tls"     ? local.Url("", "https")
                                                   : local.Url("");
    site->mirrors = {base};
    sites.push_back({site, {Text(base)}});
  }
  const std::filesystem::path cache = testing::TempDir() + "sites-check-cache";
  std::filesystem::remove_all(cache);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  const std::filesystem::path records = cache / "magnet-finder/site-checks.json";
  std::filesystem::create_directories(records.parent_path());
  std::ofstream(records) << "{\"sites\": [1, 2";  // cut short: no record at all

  CliOptions options;
  options.jobs = 4;
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  EXPECT_EQ(RunSitesCheck(options, sites, out, errors, std::chrono::milliseconds(1000)), 1);
  EXPECT_EQ(Contents(errors), "");
  std::istringstream lines(Contents(out));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "id\tverdict\trows\tmirror\tms\treason");
  for (const Case& row : cases) {
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<std::string> got = Fields(line);
    ASSERT_EQ(got.size(), 6u) << line;
    EXPECT_EQ(got[0], row.fields[0]);
    EXPECT_EQ(got[1], row.fields[3]) << line;
    EXPECT_EQ(got[2], row.fields[4]) << line;
    EXPECT_EQ(got[3], row.fields[3] == "unreachable" ? "-" : sites[&row - &cases[0]].bases[0].str())
        << line;
    EXPECT_TRUE(got[5].starts_with(row.fields[5]) && (row.fields[5].empty() == got[5].empty()))
        << line;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
  const CheckRecords kept = ReadCheckRecords();
  ASSERT_EQ(kept.size(), cases.size());
  for (const Case& row : cases) {
    EXPECT_STREQ(VerdictName(kept.at(row.fields[0]).verdict), row.fields[3].c_str());
  }
  struct stat status {};
  ASSERT_EQ(stat(records.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777u, 0600u);

  // JSON, and every site ok: exit 0. Records of other sites stay.
  options.format = Format::kJson;
  out = std::tmpfile();
  errors = std::tmpfile();
  const std::vector<SearchSite> good = {sites[3], sites[4]};
  EXPECT_EQ(RunSitesCheck(options, good, out, errors), 0);
  std::string json = Contents(out);
  for (std::size_t at = json.find("\"ms\":"); at != std::string::npos;
       at = json.find("\"ms\":", at + 1)) {
    json.replace(at + 5, json.find(',', at) - at - 5, "M");  // the time differs from run to run
  }
  EXPECT_EQ(json, "[{\"id\":\"ok\",\"verdict\":\"ok\",\"rows\":2,\"mirror\":\"" + local.Url("") +
                      "\",\"ms\":M,\"reason\":\"\"},\n {\"id\":\"ok-json\",\"verdict\":\"ok\","
                      "\"rows\":1,\"mirror\":\"" +
                      local.Url("") + "\",\"ms\":M,\"reason\":\"\"}]\n");
  EXPECT_EQ(ReadCheckRecords().size(), cases.size());

  // `sites` shows each definition's last verdict, or that none was kept here.
  EXPECT_EQ(WriteCheckRecords({{"demo-gbk", {CheckVerdict::kBlocked, 86400}}}), "");
  out = std::tmpfile();
  EXPECT_EQ(RunSites(out), 0);
  const std::string listed = Contents(out);
  EXPECT_TRUE(listed.starts_with("id\tname\tmirror\tfile\tstatus\tlast check\n")) << listed;
  EXPECT_NE(listed.find("\tok\tblocked at 1970-01-02T00:00:00Z\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("demo-table.yaml\tok\tnot checked here\n"), std::string::npos) << listed;
  unsetenv("XDG_CACHE_HOME");

  // A mirror's password is shown as ***, as everywhere else.
  const std::filesystem::path data = cache / "data";
  std::filesystem::create_directories(data / "magnet-finder/sites");
  std::string yaml(BuiltInSiteText());
  yaml.replace(yaml.find("id: cilisousuo"), 14, "id: with-password");
  yaml.replace(yaml.find("http://www.cilisousuo.com"), 25, "https://u:hush@s.example");
  std::ofstream(data / "magnet-finder/sites/p.yaml") << yaml;
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  out = std::tmpfile();
  EXPECT_EQ(RunSites(out), 0);
  const std::string withPassword = Contents(out);
  unsetenv("XDG_DATA_HOME");
  EXPECT_NE(withPassword.find("with-password\t磁力搜索\thttps://u:***@s.example\t"),
            std::string::npos)
      << withPassword;
  EXPECT_EQ(withPassword.find("hush"), std::string::npos) << withPassword;
}

}  // namespace
}  // namespace mf::cli
