#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/printable_text.h"
#include "site/result_page.h"
#include "site/site_address.h"
#include "site/site_definition.h"
#include "support/encoding.h"

namespace mf::cli {
namespace {

bool TakesValue(std::string_view name) {
  return name == "--pages" || name == "--site" || name == "--mirror" || name == "--format" ||
         name == "--proxy" || name == "--proxy-file" || name == "--save" || name == "--jobs";
}

constexpr int kMostJobs = 16;

std::optional<std::int32_t> WholeNumber(std::string_view text, std::int32_t most) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > most) {
    return std::nullopt;
  }
  return value;
}

std::optional<Format> FormatNamed(std::string_view name, Command command) {
  if (name == "json") {
    return Format::kJson;
  }
  if ((command == Command::kSearch || command == Command::kSitesCheck) && name == "tsv") {
    return Format::kTsv;
  }
  if (command == Command::kMagnets && name == "text") {
    return Format::kText;
  }
  return std::nullopt;
}

std::string Quoted(std::string_view value) {
  return "'" + std::string(value) + "'";
}

std::string CommandName(Command command) {
  switch (command) {
    case Command::kSearch:
      return "search";
    case Command::kMagnets:
      return "magnets";
    case Command::kSites:
      return "sites";
    case Command::kSitesCheck:
      return "sites check";
    case Command::kSiteLint:
      return "site lint";
    case Command::kSiteProbe:
      return "site probe";
    default:
      return "site test";
  }
}

// Options and words as given, before they are checked against the command.
struct Given {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for a switch)
};

std::variant<Given, std::string> Split(const std::vector<std::string>& arguments) {
  Given given;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
      given.words.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "-h") {
      argument = "--help";
    } else if (argument == "-q") {
      argument = "--quiet";
    }
    std::string value;
    const std::size_t equals = argument.find('=');
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
      argument.resize(equals);
      if (!TakesValue(argument)) {
        return argument + " takes no value: " + Quoted(arguments[i]);
      }
    } else if (TakesValue(argument)) {
      if (i + 1 == arguments.size()) {
        return argument + " needs a value";
      }
      value = arguments[++i];
    }
    given.options.emplace_back(argument, value);
  }
  return given;
}

// --site's value: one site, or for search a comma-separated list of them. An id or a file is
// looked up when the sites are chosen; an address is checked here.
std::optional<std::string> ApplySites(CliOptions& options, const std::string& value) {
  if (value.empty()) {
    return std::string("--site takes an id, a definition file or an address, not ''");
  }
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    const std::size_t comma =
        options.command == Command::kSearch ? value.find(',', start) : std::string::npos;
    names.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty()) {
      return "--site: an empty name in the list " + Quoted(value);
    }
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), name) !=
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      return "--site names " + Quoted(name) + " twice";
    }
    if (std::string problem = name.find("://") == std::string::npos ? "" : SiteAddressProblem(name);
        !problem.empty()) {
      return "--site: " + problem;
    }
  }
  options.site = value;
  options.sites = std::move(names);
  return std::nullopt;
}

// --proxy URL, --proxy-file FILE (a private file that holds the address), and without either
// the environment's MAGNET_FINDER_PROXY: the same address, from where no process list shows it.
std::optional<std::string> ApplyProxy(CliOptions& options, const std::string& name,
                                      const std::string& value) {
  std::string address = value;
  if (name == "--proxy-file") {
    ProxyFile file = ReadProxyFile(value);
    if (!file.error.empty()) {
      return "--proxy-file: " + file.error;
    }
    address = std::move(file.address);
  }
  auto proxy = ParseProxy(address);
  if (auto* error = std::get_if<std::string>(&proxy)) {
    return name + ": " + *error;
  }
  options.proxy = std::get<ProxySetting>(std::move(proxy));
  return std::nullopt;
}

std::optional<std::string> Apply(CliOptions& options, const std::string& name,
                                 const std::string& value) {
  const bool search = options.command == Command::kSearch;
  const bool probe = options.command == Command::kSiteProbe;
  const bool fetches = search || options.command == Command::kMagnets;
  const bool check = options.command == Command::kSitesCheck;
  if (name == "--quiet") {
    options.quiet = true;
  } else if (name == "--verbose") {
    options.verbose = true;
  } else if (name == "--proxy" || name == "--proxy-file") {
    return ApplyProxy(options, name, value);
  } else if (name == "--pages" && (search || probe)) {
    const auto pages = WholeNumber(value, INT32_MAX);
    if (!pages) {
      return "--pages takes a whole number from 1 to 2147483647: " + Quoted(value);
    }
    options.pages = *pages;
  } else if (name == "--site" && fetches) {
    return ApplySites(options, value);
  } else if (name == "--all-sites" && search) {
    options.allSites = true;
  } else if (name == "--jobs" && (search || check)) {
    const auto jobs = WholeNumber(value, kMostJobs);
    if (!jobs) {
      return "--jobs takes a whole number from 1 to " + std::to_string(kMostJobs) + ": " +
             Quoted(value);
    }
    options.jobs = *jobs;
  } else if (name == "--mirror" && (fetches || probe || check)) {
    if (std::string problem = SiteAddressProblem(value); !problem.empty()) {
      return "--mirror: " + problem;
    }
    options.mirror = value;
  } else if (name == "--format" && (fetches || check)) {
    const auto format = FormatNamed(value, options.command);
    if (!format) {
      return "--format takes " + std::string(search || check ? "tsv or json" : "text or json") +
             ": " + Quoted(value);
    }
    options.format = *format;
  } else if (name == "--open" && options.command == Command::kMagnets) {
    options.open = true;
  } else if (name == "--raw" && options.command == Command::kMagnets) {
    options.raw = true;
  } else if (name == "--save" && probe) {
    if (value.empty()) {
      return std::string("--save takes a folder, not ''");
    }
    options.saveDir = value;
  } else if (name == "--force" && probe) {
    options.force = true;
  } else if (name == "--pages" || name == "--site" || name == "--mirror" || name == "--open" ||
             name == "--format" || name == "--raw" || name == "--save" || name == "--force" ||
             name == "--all-sites" || name == "--jobs") {
    return name + " does not go with " + CommandName(options.command);
  } else {
    return "unknown option " + Quoted(name);
  }
  return std::nullopt;
}

// The keyword's problem for the built-in site: characters that it would send as "?"; empty when
// it has none. A search of other sites, and a probe, check it against the sites they walk.
std::string KeywordProblem(std::string_view keyword) {
  return KeywordRefusal(keyword, BuiltInSite());
}

// site probe ID|FILE KEYWORD: one site and one keyword, one page unless --pages says more.
std::optional<std::string> ForProbe(const Given& given, CliOptions& options) {
  options.command = Command::kSiteProbe;
  options.pages = 1;
  if (given.words.size() < 4) {
    return std::string("site probe needs an ID or FILE and a KEYWORD");
  }
  if (given.words.size() > 4) {
    return "site probe takes one site and one keyword (quote a keyword with spaces): " +
           Quoted(given.words[4]);
  }
  options.sites = {given.words[2]};
  options.keyword = given.words[3];
  if (options.keyword.empty()) {
    return std::string("site probe needs a KEYWORD, not ''");
  }
  return std::nullopt;
}

// site lint FILE..., site test [ID|FILE...], site probe ..., sites.
std::variant<CliOptions, std::string> ForSiteCommand(const Given& given) {
  CliOptions options;
  const std::string& command = given.words[0];
  const std::string action = given.words.size() > 1 ? given.words[1] : std::string();
  if (command == "sites" && action == "check") {
    options.command = Command::kSitesCheck;
    options.sites.assign(given.words.begin() + 2, given.words.end());
  } else if (command == "sites") {
    options.command = Command::kSites;
    if (given.words.size() > 1) {
      return "sites takes no argument but check: " + Quoted(given.words[1]);
    }
  } else if (action == "lint" || action == "test") {
    options.command = action == "lint" ? Command::kSiteLint : Command::kSiteTest;
    options.sites.assign(given.words.begin() + 2, given.words.end());
    if (action == "lint" && options.sites.empty()) {
      return std::string("site lint needs a FILE");
    }
  } else if (action == "probe") {
    if (auto error = ForProbe(given, options)) {
      return *error;
    }
  } else {
    return "site needs lint, test or probe" +
           (action.empty() ? std::string() : ", not " + Quoted(action));
  }
  for (const auto& [name, value] : given.options) {
    if (auto error = Apply(options, name, value)) {
      return *error;
    }
  }
  return options;
}

std::variant<CliOptions, std::string> ForCommand(const Given& given) {
  CliOptions options;
  const std::string& command = given.words[0];
  if (command == "sites" || command == "site") {
    return ForSiteCommand(given);
  }
  if (command == "search") {
    options.command = Command::kSearch;
  } else if (command == "magnets") {
    options.command = Command::kMagnets;
    options.format = Format::kText;
  } else {
    return "unknown command " + Quoted(command) + " (search, magnets, sites or site)";
  }
  if (given.words.size() < 2) {
    return command + " needs " + (options.command == Command::kSearch ? "a KEYWORD" : "a URL");
  }
  if (given.words.size() > 2) {
    return "one " + std::string(options.command == Command::kSearch ? "keyword" : "URL") +
           " at most (quote a keyword with spaces): " + Quoted(given.words[2]);
  }
  (options.command == Command::kSearch ? options.keyword : options.url) = given.words[1];
  for (const auto& [name, value] : given.options) {
    if (auto error = Apply(options, name, value)) {
      return *error;
    }
  }
  if (options.command == Command::kSearch && !options.site && !options.allSites) {
    if (std::string problem = KeywordProblem(options.keyword); !problem.empty()) {
      return problem;
    }
  }
  if (options.allSites && options.site) {
    return std::string("--all-sites does not go with --site");
  }
  return options;
}

}  // namespace

std::variant<CliOptions, std::string> ParseCliArguments(const std::vector<std::string>& arguments) {
  auto split = Split(arguments);
  if (auto* error = std::get_if<std::string>(&split)) {
    return *error;
  }
  const Given& given = std::get<Given>(split);
  for (const auto& option : given.options) {
    if (option.first == "--help" || option.first == "--version") {
      CliOptions options;
      options.command = option.first == "--help" ? Command::kHelp : Command::kVersion;
      return options;
    }
  }
  if (given.words.empty()) {
    return std::string("a command is needed: search, magnets, sites or site");
  }
  const auto named = [&given](std::string_view name) {
    return std::any_of(given.options.begin(), given.options.end(),
                       [name](const auto& option) { return option.first == name; });
  };
  if (named("--proxy") && named("--proxy-file")) {
    return std::string("--proxy and --proxy-file exclude each other");
  }
  auto parsed = ForCommand(given);
  if (auto* options = std::get_if<CliOptions>(&parsed)) {
    const char* environment = std::getenv(kProxyVariable);
    if (!options->proxy && environment != nullptr && *environment != '\0') {
      if (auto error = ApplyProxy(*options, kProxyVariable, environment)) {
        return *error;
      }
    }
  }
  return parsed;
}

const char* CliHelpText() {
  return R"(NAME
    magnet-finder-cli - find magnet links on a torrent-index site, in a terminal

SYNOPSIS
    magnet-finder-cli search KEYWORD [--pages N] [--site ID|FILE|URL[,...] | --all-sites]
                             [--mirror URL] [--jobs N] [--format tsv|json] [--quiet]
    magnet-finder-cli magnets URL [--site ID|FILE|URL] [--format text|json] [--open] [--raw]
    magnet-finder-cli sites
    magnet-finder-cli sites check [ID|FILE|URL...] [--mirror URL] [--format tsv|json]
                                  [--jobs N]
    magnet-finder-cli site lint FILE...
    magnet-finder-cli site test [ID|FILE...]
    magnet-finder-cli site probe ID|FILE KEYWORD [--pages N] [--mirror URL] [--save DIR]
                                 [--force]
    magnet-finder-cli --help | --version
    Any command also takes --proxy URL (or --proxy-file FILE) and --verbose.

DESCRIPTION
    search walks the site's result pages 1 to N for KEYWORD, one after another, and prints one
    line per entry as soon as its page is read: its running number, its title (without the
    site's highlight markup) and the address of its detail page.

    Several sites (--site a,b or --all-sites) are searched at the same time, at most --jobs of
    them at once, and their rows are printed as they arrive, each with its site's id. A torrent
    whose info-hash is known is printed once, by the first site that had it. A site that cannot
    be reached is reported and the others go on. After 3 pages in a row that got no answer at
    all (the name not resolved, the connection refused or timed out, TLS failed; an HTTP error
    is an answer) a site's walk ends, with one line naming it as unreachable.

    A page of a JSON site that is not JSON (a challenge page in HTML), and a page without the
    text the site's definition names as on every page of the site (check: page-text; a parked
    or resold domain), count as pages that could not be fetched: no rows are read from them.

    The keyword is sent percent-encoded as the site's definition says (keyword-encoding: UTF-8
    or GBK). For the built-in site and a site whose keyword is GBK it must be text that GBK
    (code page 936, the program's text) can write: a keyword with other characters is refused.
    Other sites take any text.

    magnets fetches one detail page and prints every magnet link on it, one per line, ready
    for a download tool: the character references of the page's markup decoded ("&amp;" is
    "&"). --raw prints them as the page writes them. A site whose rows carry their magnet links
    has no detail pages: search prints its links.

    A site is described by a definition file (YAML; see /usr/share/doc/magnet-finder/SITES.md):
    where it is, how its result-page address is built, and how entries and magnet links are
    found in its pages. The built-in site needs no file. Definitions are also read from the
    bundled folder (share/magnet-finder/sites) and from ~/.local/share/magnet-finder/sites
    ($XDG_DATA_HOME), where a file with the same id overrides a bundled one.

    sites lists every definition found: id, name, first mirror, file, "ok" or its first
    error, and the verdict and time of its last check ("not checked here" before the first).

    sites check checks live sites, several at once (at most --jobs): every usable definition,
    or those named. It asks each for its first result page for the definition's check keyword
    (电影 when it names none; stderr says so) and gives up on it after 10 seconds. One line per
    site, in the order given, tab-separated with a header: id, verdict, rows on the first page,
    the mirror that answered (- when none did), the time in ms, and what the verdict rests on;
    with --format json one array of objects {"id", "verdict", "rows", "mirror" (null when
    none answered), "ms", "reason"}. The verdict is exactly one of:
    ok            the site's page, with rows
    no-rows       the site's page, without rows
    unreachable   no answer: the name not resolved, the connection refused or timed out,
                  TLS failed, the connection closed before an answer, or none within 10 s
    blocked       HTTP 403, 429 or 503, or a challenge page ("Just a moment...") whatever
                  its status
    not-the-site  an answer that is not the site's page: any other HTTP error (404, 500,
                  502, ...), a redirect away from its mirrors, an empty page, a JSON site's
                  page that is not JSON, a page without the definition's check page-text

    The verdicts are kept in $XDG_CACHE_HOME/magnet-finder/site-checks.json (by default
    ~/.cache); sites shows them, and the window's site menu marks a site whose last check
    failed.

    site lint checks definition files and prints every error and warning with its file,
    line and column, all of a file's in one run; it also warns of a link or magnet group that
    captures no link on the definition's own saved pages. site test runs the tests written in definitions (with no argument, of
    every definition found) offline against their saved pages, through the same code as a
    search, and shows the differences of any that fail.

    site probe checks one definition against the live site, for the person who writes or
    repairs it: for each result page for KEYWORD (page 1 only, unless --pages N) it prints the
    address, the mirror that answered and those passed over, the status, the size, how the
    bytes were read (utf-8, gbk, or "charset=gbk → gbk" as the answer named), the time, the
    number of entries and the first row. A page without entries gets what can be said of it:
    an error status, an empty page, a Content-Type that is not HTML (or JSON, or XML), the
    page's <title>, how often the entry pattern's leading literal text occurs on it, the
    top-level keys of a JSON answer, the root element of an XML answer and the elements in it,
    and the rows the definition could not read. Then the first row's
    detail page and the magnet links on it, unless the rows carry their own.
    With --save DIR it writes the pages it fetched to DIR/ID/ (result-page-1.html, .json or
    .xml, detail-page.html) and DIR/ID.yaml: the definition's own text with its tests: block
    replaced by tests of what these pages give (an address test for KEYWORD and page 1, and
    the rows and links, as site test reads the saved pages: addresses on the first mirror,
    even when --mirror pointed elsewhere). The block is printed too; check it with
    "magnet-finder-cli site test DIR/ID.yaml". DIR is created when missing; nothing is
    written outside it, and a file that exists there is left alone (the probe fetches
    nothing) unless --force is given.

    Output is UTF-8 on stdout. Progress and failed pages go to stderr: a bar that updates in
    place when stderr is a terminal, "page K/N: R rows" lines otherwise ("SITE: page K/N: R
    rows", R the rows found on that site, when several sites are searched). A page that cannot
    be fetched is reported with its number and the reason, and the walk goes on; so is each
    problem of a page that was read ("SITE: page K: row 3: 'xyz' is no info-hash"), whose other
    rows are printed.

OPTIONS
    --pages N            search pages 1 to N (default: the site's page count, 100 for the
                         built-in site); site probe: pages 1 to N (default: 1). A site whose
                         address names no page gives one, whatever N is.
    --site ID|FILE|URL   the site: a definition's id, a definition file (.yaml), or a base
                         address for the built-in site at another address (default: the
                         built-in site). search takes several, separated by commas.
    --all-sites          search: every usable definition found (see sites); a broken one is
                         named on stderr and skipped
    --mirror URL         the chosen site at another base address (default: the environment
                         variable MAGNET_FINDER_SITE, else the site's mirrors, each tried in
                         order until one answers). URL takes the place of the scheme, host and
                         port of every mirror of every site searched (or checked), each
                         mirror's path kept.
                         An address is http:// or https://, without a query or fragment; an
                         international host name is sent in its ASCII (IDNA) form; a password
                         in it is printed as ***.
    --jobs N             search, sites check: walk (or check) at most N sites at the same
                         time, 1 to 16 (default: 4)
    --format tsv|json    search: tab-separated lines with a header line (default), or JSON
                         Lines with the fields number, page, title and url. When several
                         sites are searched, or the site's rows hold more (a magnet link, an
                         info-hash, size, date, seeders, leechers), the columns are number,
                         title, url, magnet, hash, size, date, seeders, leechers and site,
                         each empty when the row has none (url is empty for a site without
                         detail pages: its magnet link is in the row); the JSON lines have
                         number, page, site and title, and of the others those that are not
                         empty. A size and a date the program could read are shown in one
                         form ("1.2 GiB", "2026-09-01T04:00:00Z", UTC); the JSON lines then
                         add size_bytes, and give seeders and leechers as numbers. A torrent
                         printed before as row N is not printed again; in json it gives the
                         line {"same_as":N,"page":P,"site":"ID"} (with "url" when this site
                         has a detail page for it). In tsv a tab, line
                         break or backslash inside a field is written \t, \n, \r or \\, any
                         other control character as \xHH (\u00HH for U+0080 to U+009F), a
                         byte that is not UTF-8 as \xHH, and a character that turns or hides
                         text (direction overrides, zero-width ones) as \uHHHH, as in text
                         output and messages: nothing a site sends can steer the terminal.
    --format tsv|json    sites check: tab-separated lines (default) or one JSON array
    --format text|json   magnets: one link per line (default), or one JSON array of strings
    --open               magnets: also hand every download link (magnet:, ed2k:, thunder:,
                         flashget:, qqdl:; one line, no spaces, at most 8 KiB) to the desktop's
                         handler (xdg-open); any other link is not opened, with one line on
                         stderr saying which and why
    --raw                magnets: print the links as the page writes them, "&amp;" and all
    --proxy URL          every request goes through this proxy: http://HOST:PORT,
                         https://HOST:PORT, socks5h://HOST:PORT (the proxy resolves the
                         site's name) or socks5://HOST:PORT (this machine resolves it);
                         user:password@ before HOST for a proxy that asks for them, with
                         '@', ':' and '/' in them percent-encoded (%40, %3A, %2F). Without
                         a port: 80, 443, 1080. The password is never printed (***) and
                         is blanked in the process list once read, which every user of
                         the machine may see before that: give it rather with --proxy-file
                         or MAGNET_FINDER_PROXY. Without any of them, http_proxy,
                         https_proxy and no_proxy are used as the environment sets them.
    --proxy-file FILE    the --proxy URL from the first line of FILE, which must be your own
                         regular file that no one else may read or write (chmod 600)
    --save DIR           site probe: write the pages and DIR/ID.yaml with their tests
    --force              site probe: --save replaces files of the same names in DIR
    -q, --quiet          no progress on stderr
    --verbose            every failed request writes one line to stderr: time, method,
                         address, reason and duration (as MAGNET_FINDER_LOG=1 does); search
                         also names each mirror passed over and the mirror that answered
                         when it changes
    -h, --help           this help
    --version            the version

EXIT STATUS
    0    at least one page of any site searched (or the detail page) was fetched; every
         file linted without an error; every site test passed; every page that site probe
         read gave entries; every site checked was ok
    1    every request failed (of every site searched: a site that gave no page is named,
         and the others go on), xdg-open failed on a link, --open opened none, or the output
         could not be written (a full disk; a closed pipe ends the command quietly); a
         definition has an error; a site test failed; magnets: the page has no magnet link,
         or xdg-open is missing (install xdg-utils); site probe: a page gave no entries or
         could not be fetched, or a file of --save could not be written; sites check: a
         site's verdict was not ok, or its verdicts could not be kept
    2    a bad command line (magnets with --site of a site without detail pages among
         them); site probe: an unknown site, a broken definition
    130, 143
         stopped by Ctrl-C (SIGINT) or SIGTERM; what was printed is whole lines. A second
         signal, or one while the output is blocked, ends the program at once.

ENVIRONMENT
    MAGNET_FINDER_SITE   what --mirror gives, when neither --mirror nor an address in --site
                         is given
    XDG_DATA_HOME        the user's definitions are in $XDG_DATA_HOME/magnet-finder/sites
    XDG_CACHE_HOME       sites check keeps its verdicts in
                         $XDG_CACHE_HOME/magnet-finder/site-checks.json
    MAGNET_FINDER_LOG    set to 1 to log every failed request on stderr
    MAGNET_FINDER_PROXY  the proxy, as --proxy takes it, when neither --proxy nor
                         --proxy-file is given
    http_proxy, https_proxy, no_proxy
                         the proxy for http:// and https:// addresses and the hosts reached
                         without one, when --proxy is not given

EXAMPLES
    magnet-finder-cli search 纪录片 --pages 3 --format json | jq -r .url
    magnet-finder-cli site lint mysite.yaml && magnet-finder-cli site test mysite.yaml
    magnet-finder-cli site probe mysite.yaml 纪录片 --save probe && \
        magnet-finder-cli site test probe/mysite.yaml
    magnet-finder-cli search 纪录片 --site mysite.yaml --pages 2
    magnet-finder-cli sites check --format json | jq -r '.[] | select(.verdict != "ok") | .id'
    magnet-finder-cli search 纪录片 --proxy socks5h://me:pa%40ss@127.0.0.1:1080
    magnet-finder-cli search 纪录片 --all-sites --pages 3 --format json |
        jq -r '.magnet // empty'
)";
}

}  // namespace mf::cli
