// WebRequest against real servers on loopback: what the server receives, what comes back, and
// the proxy credentials through a real tinyproxy (given to the request or set for the process)
// and to a SOCKS5 proxy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "tiny_proxy.h"
#include "web/proxy_setting.h"
#include "web/web_request.h"

namespace mf {
namespace {

using test::LocalServer;

std::size_t CountHeader(const httplib::Headers& headers, const char* name) {
  return headers.count(name);  // the server's header map ignores case
}

std::string HeaderOf(const httplib::Headers& headers, const char* name) {
  return httplib::detail::get_header_value(headers, name, 0, "");
}

class WebRequestHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& server = local_.server();
    server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("hello", "text/plain");
    });
    server.Post("/page", [this](const httplib::Request& request, httplib::Response& response) {
      local_.SeeBody(request.body);
      response.set_content("posted", "text/plain");
    });
    server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("not here", "text/plain");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/page");
    });
    server.Get("/cookies", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("set-cookie", "a=1; Path=/");
      response.set_header("Set-Cookie", "b=2");
      response.set_content("c", "text/plain");
    });
    local_.Start();
  }

  Text Url(const std::string& path) const { return Text(local_.Url(path)); }

  LocalServer local_{std::make_unique<httplib::Server>()};
};

TEST_F(WebRequestHttpTest, TheServerReceivesTheFiveDefaultHeaders) {
  std::int32_t status = 0;
  EXPECT_EQ(WebRequest({.url = Url("/page"), .statusCode = &status}), Bytes("hello"));
  EXPECT_EQ(status, 200);
  const auto seen = local_.Seen();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(HeaderOf(seen.headers, "Accept"), "*/*");
  EXPECT_EQ(HeaderOf(seen.headers, "Referer"), local_.Url("/page"));
  EXPECT_EQ(HeaderOf(seen.headers, "Accept-Language"), "zh-cn");
  EXPECT_EQ(HeaderOf(seen.headers, "User-Agent"),
            "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  EXPECT_EQ(HeaderOf(seen.headers, "Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(WebRequestHttpTest, ALowerCaseAcceptLineIsSentBesideTheDefault) {
  WebRequest({.url = Url("/page"), .extraHeaders = Text("accept: text/html")});
  const auto seen = local_.Seen();
  ASSERT_EQ(CountHeader(seen.headers, "Accept"), 2u);
  auto range = seen.headers.equal_range("Accept");
  EXPECT_EQ(range.first->second, "text/html");
  EXPECT_EQ(std::next(range.first)->second, "*/*");
}

TEST_F(WebRequestHttpTest, PostSendsTheTextBodyWithTheDefaultContentType) {
  EXPECT_EQ(WebRequest({.url = Url("/page"), .method = 1, .bodyText = Text("k=v&x=1")}),
            Bytes("posted"));
  const auto seen = local_.Seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "k=v&x=1");
  EXPECT_EQ(HeaderOf(seen.headers, "Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(WebRequestHttpTest, HeadFillsHeadersAndStatusWithAnEmptyBody) {
  Text headers;
  std::int32_t status = 0;
  EXPECT_TRUE(
      WebRequest(
          {.url = Url("/page"), .method = 2, .responseHeaders = &headers, .statusCode = &status})
          .empty());
  EXPECT_EQ(local_.Seen().method, "HEAD");
  EXPECT_EQ(status, 200);
  EXPECT_NE(headers.view().find("Content-Length: 5\r\n"), std::string_view::npos);
}

TEST_F(WebRequestHttpTest, ErrorStatusesAndRedirectsComeBackAsResponses) {
  std::int32_t status = 0;
  EXPECT_EQ(WebRequest({.url = Url("/missing"), .statusCode = &status}), Bytes("not here"));
  EXPECT_EQ(status, 404);
  Text headers;
  WebRequest({.url = Url("/moved"),
              .responseHeaders = &headers,
              .statusCode = &status,
              .disableRedirects = true});
  EXPECT_EQ(status, 302);
  EXPECT_NE(headers.view().find("Location: /page\r\n"), std::string_view::npos);
  EXPECT_EQ(WebRequest({.url = Url("/moved"), .statusCode = &status}), Bytes("hello"));
  EXPECT_EQ(status, 200);
}

TEST_F(WebRequestHttpTest, CookiesAreHarvestedAndSentBackAsOneHeader) {
  Text received, headers;
  WebRequest({.url = Url("/cookies"), .receivedCookies = &received, .responseHeaders = &headers});
  EXPECT_EQ(received, Text("a=1; b=2"));
  EXPECT_NE(headers.view().find("Set-Cookie: a=1; Path=/\r\n"), std::string_view::npos);
  EXPECT_EQ(headers.view().find("set-cookie"), std::string_view::npos);

  WebRequest({.url = Url("/page"), .cookies = received});
  const auto seen = local_.Seen();
  EXPECT_EQ(CountHeader(seen.headers, "Cookie"), 1u);
  EXPECT_EQ(HeaderOf(seen.headers, "Cookie"), "a=1; b=2");
}

TEST(WebRequestUnreachable, GivesAnEmptyBodyStatusZeroAndEmptyOutTexts) {
  Text headers("old"), cookies("old");
  std::int32_t status = -1;
  const int port = test::FreeLoopbackPort();  // nothing listens there
  EXPECT_TRUE(WebRequest({.url = Text("http://127.0.0.1:" + std::to_string(port) + "/"),
                          .receivedCookies = &cookies,
                          .responseHeaders = &headers,
                          .statusCode = &status,
                          .timeoutSeconds = 2})
                  .empty());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(headers, Text());
  EXPECT_EQ(cookies, Text());
}

class WebRequestProxyTest : public WebRequestHttpTest {
 protected:
  void SetUp() override {
    WebRequestHttpTest::SetUp();
    std::filesystem::create_directories(directory_);
    proxy_ = std::make_unique<test::TinyProxy>(directory_);
    ASSERT_TRUE(proxy_->Ready());
  }
  void TearDown() override {
    UseProxy(std::nullopt);
    proxy_.reset();
    std::filesystem::remove_all(directory_);
  }

  std::int32_t Through(const char* password, std::optional<std::int32_t> authMode = {}) {
    std::int32_t status = 0;
    WebRequest({.url = Url("/page"),
                .statusCode = &status,
                .proxyAddress = Text(proxy_->Address()),
                .proxyUser = Text("user"),
                .proxyPassword = Text(password),
                .proxyAuthMode = authMode});
    return status;
  }

  std::filesystem::path directory_ =
      std::filesystem::temp_directory_path() / ("web_request_proxy." + std::to_string(getpid()));
  std::unique_ptr<test::TinyProxy> proxy_;
};

TEST_F(WebRequestProxyTest, RightCredentialsReachTheTargetWithoutTheCredentialHeader) {
  EXPECT_EQ(Through("secret"), 200);
  EXPECT_EQ(local_.Seen().count, 1);
  EXPECT_EQ(CountHeader(local_.Seen().headers, "Proxy-Authorization"), 0u);
}

TEST_F(WebRequestProxyTest, AWrongPasswordOrNoCredentialsStopAtTheProxy) {
  const std::int32_t wrong = Through("wrong");
  EXPECT_TRUE(wrong == 407 || wrong == 401) << wrong;
  const std::int32_t none = Through("secret", 0);  // auth mode 0: no credentials sent
  EXPECT_TRUE(none == 407 || none == 401) << none;
  EXPECT_EQ(local_.Seen().count, 0);
}

// Requests that name no proxy take the process's; one that names its own keeps it.
TEST_F(WebRequestProxyTest, TheProcessProxyCarriesEveryRequestThatNamesNone) {
  const auto status = [this](const std::string& password) {
    UseProxy(
        std::get<ProxySetting>(ParseProxy("http://user:" + password + "@" + proxy_->Address())));
    std::int32_t code = 0;
    WebRequest({.url = Url("/page"), .statusCode = &code});
    return code;
  };
  EXPECT_EQ(status("secret"), 200);
  EXPECT_EQ(CountHeader(local_.Seen().headers, "Proxy-Authorization"), 0u);
  const std::int32_t wrong = status("wrong");
  EXPECT_TRUE(wrong == 407 || wrong == 401) << wrong;
  EXPECT_EQ(Through("secret"), 200);  // the request's own proxy and credentials
  EXPECT_EQ(local_.Seen().count, 2);
}

// socks5h: the proxy gets the credentials in its own sign-in and the site's name, which is
// never resolved here. The proxy below answers the greeting and the sign-in, records what it was
// sent, and ends at the CONNECT.
TEST_F(WebRequestHttpTest, ASocks5hProxyGetsTheCredentialsAndTheSitesName) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  ASSERT_TRUE(::bind(listener, raw, length) == 0 && ::listen(listener, 1) == 0 &&
              ::getsockname(listener, raw, &length) == 0);
  std::vector<std::string> received;
  std::thread proxy([&] {
    const int client = ::accept(listener, nullptr, nullptr);
    for (const std::string_view answer :
         {std::string_view("\x05\x02"), std::string_view("\x01\x00", 2), std::string_view()}) {
      char buffer[512];
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      received.emplace_back(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(client);
  });
  UseProxy(std::get<ProxySetting>(
      ParseProxy("socks5h://user:se%40cret@127.0.0.1:" + std::to_string(ntohs(address.sin_port)))));
  EXPECT_TRUE(WebRequest({.url = Text("http://site.example:8080/page")}).empty());
  UseProxy(std::nullopt);
  ::shutdown(listener, SHUT_RDWR);  // wakes the accept of a proxy that was never reached
  proxy.join();
  ::close(listener);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].substr(0, 1), "\x05");
  EXPECT_EQ(received[1], std::string("\x01\x04user\x07se@cret"));
  EXPECT_EQ(received[2], std::string("\x05\x01\x00\x03\x0csite.example\x1f\x90", 19));
}

// Requests on several threads read the process's proxy while it changes: each takes one whole
// setting, through the proxy or straight, and gets its page either way.
TEST_F(WebRequestProxyTest, RequestsOnSeveralThreadsTakeTheProxyAsItChanges) {
  const auto through =
      std::get<ProxySetting>(ParseProxy("http://user:secret@" + proxy_->Address()));
  std::atomic<int> fetched{0};
  std::atomic<int> done{0};
  {
    std::vector<std::jthread> threads;  // joined at the end of this block
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i, ++done) {
          std::int32_t code = 0;
          WebRequest({.url = Url("/page"), .statusCode = &code});
          fetched += code == 200 ? 1 : 0;
        }
      });
    }
    for (bool on = true; done.load() < 20; on = !on) {
      UseProxy(on ? std::optional(through) : std::nullopt);
    }
  }
  UseProxy(std::nullopt);
  EXPECT_EQ(fetched.load(), 20);
}

}  // namespace
}  // namespace mf
