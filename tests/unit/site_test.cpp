// What both front ends know of the site: the checked site address, the title clean-up, the
// entries of a page, and why a page counts as not fetched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "loopback_server.h"
#include "platform/printable_text.h"
#include "platform/threads.h"
#include "site/detail_page.h"
#include "site/download_link.h"
#include "site/page_diagnosis.h"
#include "site/page_fetch.h"
#include "site/result_page.h"
#include "site/site_address.h"
#include "site/site_walk.h"
#include "support/encoding.h"
#include "support/pattern.h"
#include "support/regexp_matcher.h"
#include "support/threads.h"
#include "text_printing.h"
#include "web/web_address.h"

namespace mf {
namespace {

const Text kMarkup("<span class=\"mhl\">|</span>|<span class=\".*?</script>");

std::string ErrorOf(std::string_view address) {
  auto parsed = ParseSiteAddress(address);
  return std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "";
}

TEST(SiteAddress, TakesHttpAndHttpsWithAHostAndNamesWhatItRefuses) {
  EXPECT_EQ(std::get<Text>(ParseSiteAddress("http://127.0.0.1:8080//")),
            Text("http://127.0.0.1:8080"));
  EXPECT_EQ(std::get<Text>(ParseSiteAddress("HTTPS://example.org/sub/")),
            Text("HTTPS://example.org/sub"));
  EXPECT_EQ(ErrorOf("ftp://example.org"),
            "not an http:// or https:// address: 'ftp://example.org'");
  EXPECT_EQ(ErrorOf("example.org"), "not an http:// or https:// address: 'example.org'");
  EXPECT_EQ(ErrorOf("http://"), "the address has no host: 'http://'");
  EXPECT_EQ(ErrorOf("http://:80/x"), "the address has no host: 'http://:80/x'");
  EXPECT_NE(ErrorOf("http://a b"), "");
  EXPECT_EQ(ErrorOf("http://a\r\nX: y"),
            "the address holds a space or a control character: 'http://a\\r\\nX: y'");
}

// Requests carry ASCII: an international host name as the DNS knows it, the rest as UTF-8.
TEST(SiteAddress, NonAsciiHostsAndPathsBecomeWhatRequestsCarry) {
  EXPECT_EQ(std::get<Text>(ParseSiteAddress("http://例子.localhost:8080/站点/")),
            Text("http://xn--fsqu00a.localhost:8080/%E7%AB%99%E7%82%B9"));
  EXPECT_EQ(std::get<Text>(ParseSiteAddress("https://用户:密@BÜCHER.例子/a")),
            Text("https://%E7%94%A8%E6%88%B7:%E5%AF%86@xn--bcher-kva.xn--fsqu00a/a"));
  EXPECT_EQ(std::get<Text>(ParseSiteAddress("http://[::1]:80/Ab")), Text("http://[::1]:80/Ab"));
}

// Addresses with which every page would fail, or go elsewhere than meant; and a password in one
// is never printed.
TEST(SiteAddress, RefusesWhatCannotWorkAndNeverQuotesAPassword) {
  const struct {
    const char* address;
    const char* error;  // "" when it is taken
  } addresses[] = {
      {"http://h/app#frag", "a site address cannot hold a fragment ('#'): 'http://h/app#frag'"},
      {"http://h/app?x=1", "a site address cannot hold a query ('?'): 'http://h/app?x=1'"},
      {"http://h:99999", "the port is not a number from 1 to 65535: 'http://h:99999'"},
      {"http://h:0/", "the port is not a number from 1 to 65535: 'http://h:0/'"},
      {"http://h:8x", "the port is not a number from 1 to 65535: 'http://h:8x'"},
      {"http://[::1", "the address has an unclosed '[': 'http://[::1'"},
      {"http://[::1]x/", "the address has text after ']': 'http://[::1]x/'"},
      {"http://h:1:80", "the address has more than one ':' after its host: 'http://h:1:80'"},
      {"http://h]:80", "the address has a '[' or ']' outside an IPv6 host: 'http://h]:80'"},
      {"", "not an http:// or https:// address: ''"},
      {"http://user:secret@h:99999/",
       "the port is not a number from 1 to 65535: 'http://user:***@h:99999/'"},
      {"http://[::1]:8080/sub", ""},
      {"http://h:/", ""},
      {"http://user:secret@127.0.0.1:65535", ""},
  };
  for (const auto& each : addresses) {
    EXPECT_EQ(ErrorOf(each.address), each.error) << each.address;
  }
  EXPECT_EQ(ErrorOf("http://-例子.com"),
            "the host is not a valid international domain name: 'http://-例子.com'");
  EXPECT_EQ(WebAddressProblem("http://h/detail?id=1#top"), "");  // a detail page may have both
  EXPECT_EQ(platform::AddressWithoutPassword("https://u:p@ss@h:1/a@b?c:d@e"),
            "https://u:***@h:1/a@b?c:d@e");
  EXPECT_EQ(platform::AddressWithoutPassword("http://user@h/x:y@z"), "http://user@h/x:y@z");
}

TEST(DetailPage, LinksForOpeningHaveTheirCharacterReferencesDecoded) {
  EXPECT_EQ(LinkForOpening(Text("magnet:?xt=a&amp;dn=%E4&amp;tr=&#x75;&#100;&lt;&quot;")),
            Text("magnet:?xt=a&dn=%E4&tr=ud<\""));
  EXPECT_EQ(LinkForOpening(Text("a&amp b&#0;&#200;&#x;&bogus;&")),
            Text("a&amp b&#0;&#200;&#x;&bogus;&"));
}

// What a page may write behind a magnet label, and which of it goes to a desktop handler.
TEST(DetailPage, OnlyDownloadLinksAreHandedOver) {
  const std::string hash = "xt=urn:btih:fa7f0fa73333248d4148103482e1b535c8d71f11";
  const std::string longest = "magnet:?" + hash + "&dn=" + std::string(8192 - 64, 'a');
  const std::vector<std::string> handedOver = {
      "magnet:?" + hash,
      "MAGNET:?dn=x&" + hash + "&tr=udp%3A%2F%2Ft",
      "magnet:?xt.1=urn:sha1:ABC&xt.2=urn:ed2k:DEF",
      "magnet:?" + hash + "&dn=中文",
      longest,
      "ed2k://|file|a.mkv|1|0123456789abcdef0123456789abcdef|/",
      "thunder://QUFodHRwOi8veC9hLm1rdlpa",
      "Flashget://QUFh&abc",
      "qqdl://aHR0cA=="};
  const std::vector<std::string> kept = {"file:///etc/passwd",
                                         "smb://x/y",
                                         "http://example.invalid/a",
                                         "javascript:alert(1)",
                                         "/usr/share/applications/x.desktop",
                                         "magnet:?dn=no-topic",
                                         "magnet:?xt=a",
                                         "magnet:?xt=urn:btih:",
                                         "magnet:xt=urn:btih:abc",
                                         "magnetic:?" + hash,
                                         "thunder:",
                                         "magnet:?" + hash + "\r\nhttp://x",
                                         "magnet:?" + hash + "&dn=a b",
                                         "magnet:?" + hash + "&dn=a\x7f",
                                         "magnet:?" + hash + "&dn=a　b",
                                         longest + "a"};
  for (const std::string& link : handedOver) {
    EXPECT_EQ(DownloadLinkRefusal(Utf8ToGbk(Text(link))), "") << link;
  }
  for (const std::string& link : kept) {
    EXPECT_FALSE(IsDownloadLink(Utf8ToGbk(Text(link)))) << link;
  }
  EXPECT_EQ(DownloadLinkRefusal(Text("FILE:///etc/passwd")),
            "FILE: is not a download link's scheme (magnet:, ed2k:, thunder:, flashget:, qqdl:)");
}

class StripMarkupTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(markup_.Compile(kMarkup)); }
  Text Whole(const Text& title) const {
    return markup_.Replace(title, Text(), 1, std::nullopt, true, true);
  }
  regex markup_;
};

// Titles built from the pieces that matter to the pattern: the split at the last "</script>"
// must give exactly what the whole pattern gives over the whole title.
TEST_F(StripMarkupTest, GivesWhatThePatternGivesOnOrdinaryTitles) {
  const char* pieces[] = {"<span class=\"mhl\">",
                          "</span>",
                          "<span class=\"x\">",
                          "</script>",
                          "<span class=\"",
                          "中",
                          "a",
                          "<",
                          ">",
                          "\r\n",
                          "script>"};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string title;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      title += pieces[random() % std::size(pieces)];
    }
    const Text text(title);
    ASSERT_EQ(StripMarkup(markup_, text), Whole(text)) << title;
  }
}

// Span openings that no "</script>" follows cost the whole pattern the square of the title's
// length; at this size it gives up (after seconds) and the title would come back empty.
TEST_F(StripMarkupTest, KeepsOpeningsThatNoScriptEndFollowsInAHostileTitle) {
  std::string hostile = "a<span class=\"x\">gone</script>";
  std::string expected = "a";
  for (int i = 0; i < 100'000; ++i) {
    hostile += "<span class=\"big\">z";
    expected += "<span class=\"big\">z";
  }
  hostile += "<span class=\"mhl\">end</span>";
  expected += "end";
  EXPECT_EQ(StripMarkup(markup_, Text(hostile)), Text(expected));
}

// Runs FindEntries over a page of 50 entries once the test has killed the thread.
struct KilledFind {
  std::size_t rows = 0;
  bool unwound = false;

  static std::uint32_t Run(void* self) {
    auto& find = *static_cast<KilledFind*>(self);
    const ComApartmentScope apartment;
    RegExpMatcher matcher;
    regex markup;
    std::string page;
    for (int i = 0; i < 50; ++i) {
      page += "<div><a href=\"/d/" + std::to_string(i) + "\">t</a></div>\n";
    }
    while (!platform::IsThisThreadKilled()) {
      std::this_thread::yield();
    }
    try {
      find.rows = FindEntries(matcher, markup, Text(page)).size();
    } catch (const platform::ThreadKilled&) {
      find.unwound = true;
    }
    return 0;
  }
};

TEST(FindEntries, StopsBetweenEntriesOnAKilledThread) {
  KilledFind find;
  const ThreadHandle handle = platform::CreateThread(&KilledFind::Run, &find, nullptr);
  ASSERT_NE(handle, 0);
  KillThread(handle);
  ASSERT_TRUE(test::WaitUntil([] { return platform::RunningThreadCount() == 0; }));
  platform::CloseHandle(handle);
  EXPECT_TRUE(find.unwound);
  EXPECT_EQ(find.rows, 0u);
}

TEST(FetchPage, SaysWhyAPageCountsAsNotFetched) {
  test::LocalServer local(std::make_unique<httplib::Server>());
  auto reply = [](int status, std::string body) {
    return [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "text/html");
    };
  };
  local.server().Get("/ok", reply(200, "<p>ok</p>"));
  local.server().Get("/missing", reply(404, "<p>gone</p>"));
  local.server().Get("/empty", reply(200, ""));
  local.server().Get("/zero", reply(200, std::string(1, '\0') + "after"));
  local.Start();
  const ComApartmentScope apartment;

  const FetchedPage ok = FetchPage(Text(local.Url("/ok")));
  EXPECT_EQ(ok.failure, "");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(PageTextOf(ok.body), Text("<p>ok</p>"));
  const FetchedPage missing = FetchPage(Text(local.Url("/missing")));
  EXPECT_EQ(missing.failure, "HTTP 404");
  EXPECT_EQ(missing.body, Bytes("<p>gone</p>"));
  EXPECT_EQ(FetchPage(Text(local.Url("/empty"))).failure, "empty page");
  EXPECT_EQ(FetchPage(Text(local.Url("/zero"))).failure, "empty page");
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  EXPECT_EQ(FetchPage(Text(refused)).failure.rfind("cannot connect", 0), 0u);
  EXPECT_EQ(FetchPage(Text("gopher://x")).failure, "not an http or https address");
}

TEST(FetchPage, AsksAgainAfterTheWaitThatRetryAfterNamesAndNotBeyondItsBound) {
  test::LocalServer local(std::make_unique<httplib::Server>());
  std::atomic<int> asked{0};
  local.server().Get("/busy", [&](const httplib::Request&, httplib::Response& response) {
    response.status = ++asked < 3 ? 503 : 200;
    response.set_header("Retry-After", "0");
    response.set_content("<p>at last</p>", "text/html");
  });
  local.server().Get("/later", [](const httplib::Request&, httplib::Response& response) {
    response.status = 429;
    response.set_header("Retry-After", "3600");
  });
  local.Start();
  const ComApartmentScope apartment;
  EXPECT_EQ(FetchPage(Text(local.Url("/busy"))).failure, "");
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(FetchPage(Text(local.Url("/later"))).failure,
            "HTTP 429 (it asks to wait 3600 s, over the 30 s the program waits)");
  const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);  // 2027-01-15 08:00:00
  EXPECT_EQ(RetryAfterSeconds(Text("Retry-After: Fri, 15 Jan 2027 08:00:09 GMT\r\n"), now), 9);
  EXPECT_EQ(RetryAfterSeconds(Text("retry-after:  12 \r\n"), now), 12);
  EXPECT_EQ(RetryAfterSeconds(Text("Retry-After: soon\r\n"), now), -1);
  // A date past the clock's range (2262; 2400 is past it even counted from now) is a long
  // wait, not none.
  EXPECT_EQ(RetryAfterSeconds(Text("Retry-After: Sat, 01 Jan 2400 00:00:00 GMT\r\n"), now),
            999'999'999);
  EXPECT_EQ(RetryAfterSeconds(Text("Retry-After: Thu, 01 Jan 2026 00:00:00 GMT\r\n"), now), 0);
  EXPECT_TRUE(WaitsForRetryAfter(30));  // "at most 30 s"
  EXPECT_FALSE(WaitsForRetryAfter(31));
}

// Where a redirect leads, and on which mirror that is: read as a URL, not as text.
TEST(MirrorFetcher, ResolvesARedirectAndFindsItsMirrorByHostPortAndPath) {
  const std::vector<Text> bases = {Text("http://h.example/old"), Text("http://h.example/new"),
                                   Text("http://127.0.0.1:8080")};
  const std::string from = "http://h.example/new/list?q=1&p=2";
  const struct {
    const char* location;
    const char* resolved;
    std::size_t mirror;
  } redirects[] = {
      {"/new/../rows/elsewhere", "http://h.example/rows/elsewhere", 3},
      {"?q=x", "http://h.example/new/list?q=x", 1},
      {"p/3#top", "http://h.example/new/p/3", 1},
      {"HTTP://H.Example/new/p", "http://H.Example/new/p", 1},
      {"http://h.example:80/old", "http://h.example:80/old", 0},
      {"//h.example/newer/p", "http://h.example/newer/p", 3},
      {"https://h.example/new/p", "https://h.example/new/p", 3},
      {"http://h.example.other.net/new/p", "http://h.example.other.net/new/p", 3},
      {"http://127.0.0.10:8080/p", "http://127.0.0.10:8080/p", 3},
      {"http://127.0.0.1:80800/p", "", 3},
      {"http://127.0.0.1:8080/x/../y", "http://127.0.0.1:8080/y", 2},
  };
  for (const auto& redirect : redirects) {
    const std::string resolved = ResolveReference(from, redirect.location).value_or("");
    EXPECT_EQ(resolved, redirect.resolved) << redirect.location;
    EXPECT_EQ(MirrorOf(bases, resolved), redirect.mirror) << redirect.location;
  }
}

// One server holds every mirror under its own path: "/gone" redirects outside the mirrors,
// "/loop" to itself by way of "/loop2", and "/new" answers.
TEST(MirrorFetcher, PassesOverMirrorsThatAreUnreachableOrRedirectAwayAndKeepsTheOneThatAnswered) {
  test::LocalServer local(std::make_unique<httplib::Server>());
  local.server().Get(R"(/gone/.*)",
                     [](const httplib::Request& request, httplib::Response& response) {
                       response.set_redirect("http://moved.invalid" + request.path);
                     });
  local.server().Get("/loop/p", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/loop2/p");
  });
  local.server().Get("/loop2/p", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/loop/p");
  });
  local.server().Get("/new/p", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<p>here</p>", "text/html");
  });
  local.Start();
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  MirrorFetcher mirrors({Text(refused), Text(local.Url("/gone")), Text(local.Url("/loop")),
                         Text(local.Url("/loop2")), Text(local.Url("/new"))});
  const auto onBase = [](const Text& base) { return Text(std::string(base.view()) + "/p"); };
  const MirrorFetcher::Result first = mirrors.Fetch(onBase);
  EXPECT_EQ(first.page.failure, "");
  EXPECT_EQ(first.address, Text(local.Url("/new/p")));
  ASSERT_EQ(first.passedOver.size(), 4u);
  EXPECT_EQ(first.passedOver[0].rfind(refused + ": cannot connect", 0), 0u) << first.passedOver[0];
  EXPECT_EQ(first.passedOver[1],
            local.Url("/gone") + ": redirects outside the mirrors, to http://moved.invalid/gone/p");
  EXPECT_EQ(first.passedOver[2],
            local.Url("/loop") + ": redirects in a circle, back to " + local.Url("/loop/p"));
  // The mirror that answered is asked first from now on.
  EXPECT_EQ(mirrors.Current(), Text(local.Url("/new")));
  EXPECT_TRUE(mirrors.Fetch(onBase).passedOver.empty());

  MirrorFetcher none({Text(refused), Text(local.Url("/gone"))});
  const MirrorFetcher::Result failed = none.Fetch(onBase);
  EXPECT_EQ(failed.page.failure.rfind("no mirror answered (" + local.Url("/gone"), 0), 0u)
      << failed.page.failure;
  // The user's address takes the place of every mirror's scheme, host and port.
  SiteDefinition site;
  site.mirrors = {"https://a.example/old", "https://b.example/new", "https://c.example/new"};
  EXPECT_EQ(MirrorBases(site, Text("http://127.0.0.1:9")),
            (std::vector<Text>{Text("http://127.0.0.1:9/old"), Text("http://127.0.0.1:9/new")}));
}

// A site that repeats its last page for any higher number: the walk ends on the first repeat,
// which gives no rows.
TEST(SiteWalk, EndsAfterAPageWhoseEntriesWereAllSeenBefore) {
  test::LocalServer local(std::make_unique<httplib::Server>());
  std::atomic<int> asked{0};
  local.server().Get(
      R"(/list/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        ++asked;
        const int page = std::min(std::stoi(request.matches[1]), 2);
        response.set_content("<a href=\"/t/" + std::to_string(page) + "a\">A</a><a href=\"/t/" +
                                 std::to_string(page) + "b\">B</a>",
                             "text/html");
      });
  local.Start();
  auto site = std::make_shared<SiteDefinition>();
  site->mirrors = {local.Url("")};
  site->searchAddress = "{base}/list/{page}";
  site->entryPattern = Text("<a href=\"(.*?)\">(.*?)</a>");
  site->detailAddress = "{base}{link}";
  site->stopAfterSeenEntries = true;
  SiteWalk walk(site, MirrorBases(*site), Text("k"), 10);
  std::vector<std::size_t> rows;
  std::size_t repeated = 0;
  while (!walk.Done()) {
    const WalkedPage page = walk.Next();
    rows.push_back(page.entries.rows.size());
    repeated += page.repeatedRows;
  }
  // The repeated page's rows are no rows of the walk: no front end shows them twice.
  EXPECT_EQ(rows, (std::vector<std::size_t>{2, 2, 0}));
  EXPECT_EQ(repeated, 2u);
  EXPECT_EQ(asked, 3);
}

// A site whose address names no page is asked once, whatever the walk's page count; one paged by
// offset is asked from row 0 on, page-size rows at a time, until an answer says it is the last:
// true there, not "true". The answer itself is the rows (the empty pointer).
TEST(SiteWalk, EndsAfterTheOnlyPageOrThePageThatSaysItIsTheLast) {
  test::LocalServer local(std::make_unique<httplib::Server>());
  std::mutex mutex;
  std::vector<std::string> asked;
  local.server().Get("/api", [&](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex);
    asked.push_back(request.target);
    const bool last = request.get_param_value("start") == "3";
    response.set_content(R"([{"done":)" + std::string(last ? "true" : "\"true\"") +
                             R"(,"t":"a","h":"abcdef0123456789abcdef0123456789abcdef0)" +
                             std::to_string(asked.size()) + R"("}])",
                         "application/json");
  });
  local.Start();
  auto site = std::make_shared<SiteDefinition>();
  site->mirrors = {local.Url("")};
  site->pageFormat = PageFormat::kJson;
  site->searchAddress = "{base}/api?q={keyword}&start={offset}&n={page-size}";
  site->pageSize = 3;
  site->titlePointer = "/t";
  site->fieldPointers[static_cast<std::size_t>(RowField::kHash)] = "/h";
  site->lastPagePointer = "/0/done";
  const auto walk = [&](std::int32_t pages) {
    SiteWalk walk(site, MirrorBases(*site), Text("k"), pages);
    std::size_t rows = 0;
    while (!walk.Done()) {
      rows += walk.Next().entries.rows.size();
    }
    return rows;
  };
  EXPECT_EQ(walk(10), 2u);
  EXPECT_EQ(asked, (std::vector<std::string>{"/api?q=%6B&start=0&n=3", "/api?q=%6B&start=3&n=3"}));
  asked.clear();
  site->searchAddress = "{base}/api?q={keyword}";
  EXPECT_EQ(walk(10), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{"/api?q=%6B"}));
}

// A site's own headers go with each of its requests, and its delay spaces them, on every
// thread; a site without them (the built-in one) asks exactly as the request routine always has.
TEST(FetchPage, ASitesHeadersGoWithEveryRequestAndItsDelaySpacesThem) {
  test::LocalServer local(std::make_unique<httplib::Server>());
  std::mutex mutex;
  std::vector<httplib::Headers> headers;
  std::vector<std::chrono::steady_clock::time_point> times;
  local.server().Get("/p", [&](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex);
    times.push_back(std::chrono::steady_clock::now());
    headers.push_back(request.headers);
    headers.back().erase("REMOTE_PORT");
    response.set_content("<p>ok</p>", "text/html");
  });
  local.Start();
  const Text address(local.Url("/p"));
  const ComApartmentScope apartment;
  ASSERT_EQ(FetchPage(address, BuiltInSite()).failure, "");
  ASSERT_EQ(FetchPage(address).failure, "");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0], headers[1]);
  EXPECT_EQ(SiteHeaderLines(BuiltInSite()), Text());

  SiteDefinition site;
  site.id = "paced";
  site.requestHeaders = {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64)"},
                         {"Referer", "https://ref.example/"}};
  site.delay = std::chrono::milliseconds(200);
  headers.clear();
  times.clear();
  const auto launched = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      const ComApartmentScope threadApartment;
      EXPECT_EQ(FetchPage(address, site).failure, "");
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  ASSERT_EQ(times.size(), 3u);
  // The i-th request to arrive was sent no sooner than i delays after the threads started. The
  // gap between two arrivals is no bound: a busy machine may hold up the earlier one on its way.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - launched, static_cast<long>(i) * site.delay) << i;
  }
  EXPECT_GE(times[2] - times[0], site.delay);
  for (const httplib::Headers& seen : headers) {
    const std::multimap<std::string, std::string> sent(seen.begin(), seen.end());
    EXPECT_EQ(sent.count("User-Agent"), 1u);
    EXPECT_EQ(sent.find("User-Agent")->second, "Mozilla/5.0 (X11; Linux x86_64)");
    EXPECT_EQ(sent.find("Referer")->second, "https://ref.example/");
    EXPECT_EQ(sent.find("Accept")->second, "*/*");  // the routine's own: the site names none
  }
}

// A request waiting for its site's delay ends at once when its thread is killed.
TEST(PaceRequest, AKillEndsTheWaitAtOnce) {
  static SiteDefinition site;
  site.id = "slow";
  site.delay = std::chrono::seconds(60);
  static std::atomic<int> stage{0};  // 1: waiting for the second turn, 2: unwound
  const ThreadHandle handle = platform::CreateThread(
      [](void*) -> std::uint32_t {
        PaceRequest(site);  // books the next turn a minute from now
        stage = 1;
        try {
          PaceRequest(site);
        } catch (const platform::ThreadKilled&) {
          stage = 2;
        }
        return 0;
      },
      nullptr, nullptr);
  ASSERT_NE(handle, 0);
  ASSERT_TRUE(test::WaitUntil([] { return stage == 1; }));
  KillThread(handle);
  ASSERT_TRUE(test::WaitUntil([] { return platform::RunningThreadCount() == 0; }));
  platform::CloseHandle(handle);
  EXPECT_EQ(stage, 2);  // well within the minute: WaitUntil gives up after 10 s
}

// A walk gives up after three pages in a row without any answer: a site whose mirrors all refuse
// the connection is asked for three pages, not ten. An answer from any mirror, an HTTP error or a
// redirect away too, is an answer, and that walk goes on to its last page.
TEST(SiteWalk, EndsAfterThreePagesThatGotNoAnswerAtAll) {
  test::LocalServer local(std::make_unique<httplib::Server>());
  std::atomic<int> asked{0};
  local.server().Get(R"(/err/list/(\d+))",
                     [&](const httplib::Request&, httplib::Response& response) {
                       ++asked;
                       response.status = 500;
                     });
  local.server().Get(R"(/away/list/(\d+))",
                     [](const httplib::Request&, httplib::Response& response) {
                       response.set_redirect("http://moved.invalid/");
                     });
  local.Start();
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  const std::string alsoRefused = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  const auto walked = [](std::vector<std::string> mirrors) {
    auto site = std::make_shared<SiteDefinition>();
    site->mirrors = mirrors;
    site->searchAddress = "{base}/list/{page}";
    site->entryPattern = Text("<a href=\"(.*?)\">(.*?)</a>");
    site->detailAddress = "{base}{link}";
    SiteWalk walk(site, MirrorBases(*site), Text("k"), 10);
    std::vector<bool> unreachable;
    while (!walk.Done()) {
      const WalkedPage page = walk.Next();
      EXPECT_TRUE(page.fetch.page.Failed());
      unreachable.push_back(page.unreachable);
    }
    return unreachable;
  };
  EXPECT_EQ(walked({refused}), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(walked({refused, alsoRefused}), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(walked({refused, local.Url("/err")}), std::vector<bool>(10, false));
  EXPECT_EQ(walked({local.Url("/away"), refused}), std::vector<bool>(10, false));
  EXPECT_EQ(asked, 10);
}

// A page that is not the site's (a JSON site's HTML, a page without the text its check names)
// fails with what it is, and a page that failed gives no entries and no problems.
TEST(SiteWalk, APageThatIsNotTheSitesOrFailedGivesNoEntries) {
  const std::string hash(40, 'a');
  const std::string rows = R"({"rows":[{"name":"one","hash":")" + hash + R"("}]})";
  test::LocalServer local(std::make_unique<httplib::Server>());
  local.server().Get(
      R"(/(\w+)/s)", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string kind = request.matches[1];
        response.status = kind == "missing" ? 404 : 200;
        response.set_content(kind == "html" ? "<title>Just a moment...</title><a href=\"/t\">t</a>"
                             : kind == "parked" ? "<title>For sale</title><a href=\"/t\">t</a>"
                             : kind == "ours"   ? "<title>Our Site</title><a href=\"/t\">t</a>"
                                                : rows,
                             "text/html");
      });
  local.Start();
  const auto first = [&](const std::string& kind, bool json) {
    auto site = std::make_shared<SiteDefinition>();
    site->mirrors = {local.Url("/" + kind)};
    site->searchAddress = "{base}/s?q={keyword}";
    site->pageFormat = json ? PageFormat::kJson : PageFormat::kHtml;
    site->rowsPointer = "/rows";
    site->titlePointer = "/name";
    site->fieldPointers[static_cast<std::size_t>(RowField::kHash)] = "/hash";
    site->entryPattern = Text("<a href=\"(.*?)\">(.*?)</a>");
    site->detailAddress = json ? "" : "{base}{link}";
    site->checkPageText = json ? "" : "our site";
    SiteWalk walk(site, MirrorBases(*site), Text("k"), 1);
    const WalkedPage page = walk.Next();
    EXPECT_TRUE(page.entries.problems.empty()) << kind << ": " << page.entries.problems.front();
    return std::pair(page.fetch.page.failure, page.entries.rows.size());
  };
  EXPECT_EQ(first("json", true), std::pair(std::string(), std::size_t{1}));
  EXPECT_EQ(first("html", true),
            std::pair(std::string("the page is not JSON (a page titled \"Just a moment...\")"),
                      std::size_t{0}));
  EXPECT_EQ(first("missing", true), std::pair(std::string("HTTP 404"), std::size_t{0}));
  EXPECT_EQ(first("ours", false), std::pair(std::string(), std::size_t{1}));
  EXPECT_EQ(first("parked", false),
            std::pair(std::string("not the site: 'our site' is not on the page"), std::size_t{0}));
}

// What a probe says of a page that gave no entries: the text every match must start with, and
// where it and the page's title are found.
TEST(PageDiagnosis, FindsThePatternsLeadingTextAndThePagesTitle) {
  const std::pair<const char*, const char*> literals[] = {
      {R"x(href="(.*?)">(.*?)</a></div>)x", R"(href=")"},
      {R"x(<li class="res"><a href="([^"]*)")x", R"(<li class="res"><a href=")"},
      {R"(^\.\/item\"x\d+)", R"(./item"x)"},  // escaped punctuation is itself; \d is no text
      {"磁力链接: <a", "磁力链接: <a"},
      {"colou?r", "colo"},  // a character a quantifier may leave out is not part of it
      {"ab*c", "a"},
      {"ab{0,2}", "a"},
      {"链接?x", "链"},  // the whole character, of several bytes
      {"ab+c", "ab"},    // one that must come once is
      {"[磁力]x", ""},
      {"(a)b", ""},
      {"abc|abd", ""},  // an alternative: nothing is common to every match
      {"a(b|c)", "a"},
      {"", ""},
  };
  for (const auto& [pattern, literal] : literals) {
    EXPECT_EQ(LeadingLiteral(pattern), literal) << pattern;
  }

  const std::string page =
      "<HTML><head><titlebar>no</titlebar><TITLE lang=zh>\n  磁力 \t搜索\n"
      "</TITLE></head><A HREF=\"/a\"> href=\"/b\" hreF=\"\"</a>";
  EXPECT_EQ(PageTitle(page), "磁力 搜索");
  EXPECT_EQ(PageTitle(page, 5), "磁...");  // cut at a character's start
  EXPECT_EQ(PageTitle("<title>never closed"), "never closed");
  EXPECT_EQ(PageTitle("<p>no title</p>"), "");
  EXPECT_EQ(CountOccurrences(page, R"(href=")"), 3u);
  EXPECT_EQ(CountOccurrences("aaaa", "aa"), 2u);
  EXPECT_EQ(CountOccurrences(page, ""), 0u);

  // A JSON answer: what it holds instead of the rows; an HTML site's page that is no HTML.
  SiteDefinition json;
  json.pageFormat = PageFormat::kJson;
  json.rowsPointer = "/data/torrents";
  FetchedPage answer;
  answer.status = 200;
  answer.contentType = "application/json";
  const auto findings = [&](const char* body, const SiteDefinition& site) {
    answer.body = Bytes(body);
    std::string lines;
    for (const PageFinding& finding : DiagnoseEmptyPage(answer, Text(body), site)) {
      lines += finding.label + ": " + finding.text + "\n";
    }
    return lines;
  };
  EXPECT_EQ(findings(R"({"error": "busy", "code\u001b": 429})", json),
            "JSON: top-level keys: code\\x1b, error\n");
  EXPECT_EQ(findings("[1, 2]", json), "JSON: the answer is array, not an object\n");
  EXPECT_EQ(findings((std::string(100, '[') + std::string(100, ']')).c_str(), json),
            "JSON: the page does not parse as JSON\ntitle: the page has no <title>\n");
  EXPECT_EQ(findings("", json), "empty: the answer has no body\n");
  // An XML answer: its root element and the elements in it, or that it is no XML.
  SiteDefinition xml;
  xml.pageFormat = PageFormat::kXml;
  answer.contentType = "application/rss+xml";
  EXPECT_EQ(findings("<rss><channel><item/><item/></channel><nyaa:x/></rss>", xml),
            "XML: the root element is <rss>, with elements channel, nyaa:x\n");
  EXPECT_EQ(findings("<feed><title>t</title><entry/><entry/><entry/></feed>", xml),
            "XML: the root element is <feed>, with elements title, entry (3)\n");
  answer.contentType = "text/html";
  EXPECT_EQ(findings("<html><title>Just a moment...</title>", xml),
            "not XML: the answer's Content-Type is text/html\n"
            "XML: the page does not parse as XML\ntitle: \"Just a moment...\"\n");
  answer.contentType = "application/json";
  EXPECT_EQ(findings("<title>Wait</title>", BuiltInSite()),
            "not HTML: the answer's Content-Type is application/json\ntitle: \"Wait\"\n"
            "literal: 'href=\"' (the entry pattern's leading text) is not on the page\n");
  answer.status = 503;
  answer.failure = "HTTP 503";
  answer.contentType = "text/html";
  EXPECT_EQ(findings("{}", json),
            "failed: the answer's status is an error\nnot JSON: the answer's "
            "Content-Type is text/html\nJSON: the answer is an empty object\n");
  answer.status = 0;
  EXPECT_EQ(findings("", json), "failed: no answer came, so there is no page to look at\n");

  EXPECT_EQ(PageReading(PageEncoding::kUtf8, "gbk"), "utf-8");
  EXPECT_EQ(PageReading(PageEncoding::kGbk, ""), "gbk");
  EXPECT_EQ(PageReading(PageEncoding::kFromCharset, "gbk"), "charset=gbk → gbk");
  EXPECT_EQ(PageReading(PageEncoding::kFromCharset, "utf-8"), "charset=utf-8 → utf-8");
  EXPECT_EQ(PageReading(PageEncoding::kFromCharset, ""), "no charset → utf-8");
}

}  // namespace
}  // namespace mf
