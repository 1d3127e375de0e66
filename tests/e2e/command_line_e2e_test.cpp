// Both programs from the outside, against an index site on the loopback: the command line's
// search and magnets commands (output, progress, failures, exit codes, signals, --open), the
// window's command line, and the window and the command line finding the same rows.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "demo_pages.h"
#include "example_layouts.h"
#include "gui_support.h"
#include "platform/threads.h"
#include "site/site_definition.h"
#include "test_site.h"
#include "tiny_proxy.h"

namespace mf::test {
namespace {

struct Finished {
  int exitCode = -1;
  QString out;
  QString err;
};

QString U(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

std::string ListTarget(const std::string& keyword, int page) {
  return "/list/" + demo::PercentEncodeUtf8(keyword) + "/" + std::to_string(page);
}

void Start(QProcess& process, const QString& program, const QStringList& arguments,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  QVERIFY2(process.waitForStarted(), qPrintable(program));
}

Finished Collect(QProcess& process) {
  Finished finished;
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    return finished;
  }
  finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  finished.out = QString::fromUtf8(process.readAllStandardOutput());
  finished.err = QString::fromUtf8(process.readAllStandardError());
  return finished;
}

// The bytes of a file; empty when it cannot be read.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line of tests/data/bundled_site_walks.txt: an address a site must ask for, in order, and
// the saved answer (under sites/) it gets.
struct WalkStep {
  std::string site;
  std::string answer;
  std::string target;
};

struct Walks {
  std::string keyword;
  std::vector<WalkStep> steps;
};

Walks ReadWalks(const std::string& path) {
  Walks walks;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.starts_with("keyword: ")) {
      walks.keyword = line.substr(9);
      continue;
    }
    std::istringstream fields(line);
    WalkStep& step = walks.steps.emplace_back();
    fields >> step.site >> step.answer >> step.target;
  }
  return walks;
}

// A row as a definition's test pins it: the title, then magnet, hash, size, date, seeders and
// leechers (empty when it has none).
QStringList PinnedRow(const SiteTest::Row& row) {
  QStringList fields{U(row.title)};
  for (const std::string& field : row.fields) {
    fields << U(field);
  }
  return fields;
}

// The same fields of a row the command line printed as JSON (counts are numbers there).
QStringList PrintedRow(const QJsonObject& object) {
  QStringList fields{object.value(QStringLiteral("title")).toString()};
  for (const char* key : {"magnet", "hash", "size", "date", "seeders", "leechers"}) {
    const QJsonValue value = object.value(QLatin1String(key));
    fields << (value.isDouble() ? QString::number(value.toInteger()) : value.toString());
  }
  return fields;
}

QString ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The environment with a stand-in xdg-open first in PATH, which adds its argument to `log` as a
// line and then runs `more` (shell lines).
QProcessEnvironment WithFakeXdgOpen(const QTemporaryDir& bin, const QString& log,
                                    const char* more) {
  QFile fake(bin.filePath(QStringLiteral("xdg-open")));
  if (fake.open(QIODevice::WriteOnly)) {
    fake.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$OPENED_LOG\"\n");
    fake.write(more);
    fake.close();
  }
  fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("PATH"),
                     bin.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
  environment.insert(QStringLiteral("OPENED_LOG"), log);
  return environment;
}

// The environment without a proxy of its own.
QProcessEnvironment WithoutProxy() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTPS_PROXY", "NO_PROXY",
                           "ALL_PROXY", "all_proxy"}) {
    environment.remove(QString::fromLatin1(name));
  }
  return environment;
}

QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }
  return environment;
}

}  // namespace

class CommandLineE2eTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TestSite> site_;
  QString base_;

  Finished Cli(const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    Start(process, QStringLiteral(MF_CLI_PROGRAM), arguments, environment);
    return Collect(process);
  }

  // The rows the site's pages hold for `keyword`, pages 1..pages, as tab-separated lines.
  QStringList ExpectedRows(const std::string& keyword, int pages) const {
    QStringList rows;
    for (int page = 1; page <= pages; ++page) {
      for (const demo::Entry& entry : demo::MakeResultPage(keyword, page).findable) {
        rows << QStringLiteral("%1\t%2\t%3%4")
                    .arg(rows.size() + 1)
                    .arg(U(entry.title), base_, U(entry.link));
      }
    }
    return rows;
  }

  // The window's rows after a search, in the same form.
  QStringList WindowRows(const QString& keyword, int pages) {
    auto* window = new MainWindow;
    window->ShowCentred();
    window->编辑框_搜索内容->SetText(FromQString(keyword));
    window->编辑框_停止页数->SetText(Text(std::to_string(pages)));
    QTest::mouseClick(window->超级按钮_开始解析, Qt::LeftButton);
    const bool done = RunUntil(
        [&] { return window->透明标签_状态条->CaptionText() == QStringLiteral("解析完毕"); });
    QStringList rows;
    ResultListModel& model = window->超级列表框1->Rows();
    for (int row = 0; done && row < model.RowCount(); ++row) {
      rows << Q(model.Cell(row, 0)) + QLatin1Char('\t') + Q(model.Cell(row, 1)) +
                  QLatin1Char('\t') + Q(model.Cell(row, 2));
    }
    EndAllWorkers();
    delete window;
    return rows;
  }

 private Q_SLOTS:
  void initTestCase() {
    site_ = std::make_unique<TestSite>();
    base_ = U(site_->BaseAddress());
    qputenv("MAGNET_FINDER_SITE", base_.toUtf8());
    InitGlobals();
  }
  void cleanupTestCase() {
    ReleaseGlobals();
    site_.reset();
  }
  void init() { site_->Reset(); }
  void cleanup() { site_->Release(); }

  void searchPrintsEveryEntryAsItsPageIsRead() {
    const Finished tsv = Cli({QStringLiteral("search"), QStringLiteral("电影"),
                              QStringLiteral("--pages"), QStringLiteral("3")});
    QCOMPARE(tsv.exitCode, 0);
    QCOMPARE(tsv.out, QStringLiteral("number\ttitle\turl\n") +
                          ExpectedRows("电影", 3).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QCOMPARE(tsv.err, QStringLiteral("page 1/3: 20 rows\npage 2/3: 40 rows\npage 3/3: 60 rows\n"));

    const Finished json =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--pages=2"),
             QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--quiet")});
    QCOMPARE(json.exitCode, 0);
    QCOMPARE(json.err, QString());
    const QStringList lines = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList expected = ExpectedRows("电影", 2);
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
      const QJsonObject entry = QJsonDocument::fromJson(lines[i].toUtf8()).object();
      const QStringList fields = expected[i].split(QLatin1Char('\t'));
      QCOMPARE(entry.value(QStringLiteral("number")).toInt(), i + 1);
      QCOMPARE(entry.value(QStringLiteral("page")).toInt(), i / demo::kEntriesPerPage + 1);
      QCOMPARE(entry.value(QStringLiteral("title")).toString(), fields[1]);
      QCOMPARE(entry.value(QStringLiteral("url")).toString(), fields[2]);
    }
  }

  void failedPagesAreReportedAndTheWalkGoesOn() {
    site_->Script(ListTarget("坏", 2), Reply{500, "<h1>500</h1>"});
    const Finished some = Cli({QStringLiteral("search"), QStringLiteral("坏"),
                               QStringLiteral("--pages"), QStringLiteral("3")});
    QCOMPARE(some.exitCode, 0);
    QVERIFY2(some.err.contains(QStringLiteral("page 2 not fetched: HTTP 500\n")),
             qPrintable(some.err));
    QCOMPARE(some.out.count(QLatin1Char('\n')), 1 + 2 * demo::kEntriesPerPage);

    const Finished none =
        Cli({QStringLiteral("search"), QStringLiteral("x"), QStringLiteral("--pages"),
             QStringLiteral("2"), QStringLiteral("--site"), QStringLiteral("http://127.0.0.1:1")});
    QCOMPARE(none.exitCode, 1);
    QCOMPARE(none.err.count(QStringLiteral("not fetched: cannot connect")), 2);

    for (const QString& site : {QStringLiteral("ftp://x"), QStringLiteral("http://h:1:80"),
                                QStringLiteral("http://h/#frag"), QString()}) {
      const Finished bad =
          Cli({QStringLiteral("search"), QStringLiteral("x"), QStringLiteral("--site"), site});
      QCOMPARE(bad.exitCode, 2);
      QVERIFY2(bad.err.contains(QLatin1Char('\'') + site + QLatin1Char('\'')), qPrintable(bad.err));
    }
  }

  // An international address goes out as the DNS and HTTP know it; a password in it is never
  // printed, neither in the rows nor in the request log.
  void aSiteAddressIsSentAsItMustBeAndItsPasswordNeverPrinted() {
    const QString port = base_.section(QLatin1Char(':'), -1);
    const std::string path = "/%E7%AB%99%E7%82%B9";  // 站点
    site_->Script(path + ListTarget("网", 1), Reply{200, demo::MakeResultPage("网", 1).body});
    const Finished search =
        Cli({QStringLiteral("search"), QStringLiteral("网"), QStringLiteral("--pages=2"),
             QStringLiteral("--verbose"), QStringLiteral("--site"),
             QStringLiteral("http://me:secret@例子.localhost:%1/站点").arg(port)});
    QCOMPARE(site_->Targets(),
             (std::vector<std::string>{path + ListTarget("网", 1), path + ListTarget("网", 2)}));
    QCOMPARE(U(site_->LastHost()), QStringLiteral("xn--fsqu00a.localhost:") + port);
    QVERIFY2(search.out.contains(QStringLiteral("\thttp://me:***@xn--fsqu00a.localhost:")),
             qPrintable(search.out));
    QVERIFY(search.err.contains(QStringLiteral(" failed after ")));
    QVERIFY(!search.out.contains(QStringLiteral("secret")) &&
            !search.err.contains(QStringLiteral("secret")));
  }

  // --proxy carries every request through the proxy, with its credentials; without it the
  // environment's proxy and no_proxy count as before. The password is never printed, also not
  // by --verbose for the requests the proxy refused.
  void searchGoesThroughTheProxyGivenAndNeverPrintsItsPassword() {
    QTemporaryDir directory;
    TinyProxy proxy(directory.path().toStdString());
    QVERIFY(proxy.Ready());
    const QString right = QStringLiteral("http://user:secret@") + U(proxy.Address());
    const QString wrong = QStringLiteral("http://user:hushhush@") + U(proxy.Address());
    const QStringList search = {QStringLiteral("search"), QStringLiteral("代理"),
                                QStringLiteral("--pages"), QStringLiteral("1"),
                                QStringLiteral("-q")};
    const QProcessEnvironment plain = WithoutProxy();
    const Finished through = Cli(search + QStringList{QStringLiteral("--proxy"), right}, plain);
    QCOMPARE(through.exitCode, 0);
    QCOMPARE(through.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1),
             ExpectedRows("代理", 1));
    QCOMPARE(site_->Targets(), std::vector<std::string>{ListTarget("代理", 1)});

    site_->Reset();
    const Finished refused = Cli(
        search + QStringList{QStringLiteral("--verbose"), QStringLiteral("--proxy"), wrong}, plain);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(site_->Targets().empty());
    QVERIFY2(refused.err.contains(QStringLiteral(" failed after ")) &&
                 refused.err.contains(QStringLiteral("HTTP 40")),
             qPrintable(refused.err));
    QVERIFY(!refused.err.contains(QStringLiteral("hushhush")) &&
            !refused.out.contains(QStringLiteral("hushhush")));

    QProcessEnvironment environment = plain;
    environment.insert(QStringLiteral("http_proxy"), wrong);
    QCOMPARE(Cli(search, environment).exitCode, 1);
    QVERIFY(site_->Targets().empty());
    QCOMPARE(Cli(search + QStringList{QStringLiteral("--proxy"), right}, environment).exitCode, 0);

    // No other user sees the password in the process list; a private file or the environment
    // gives the same address without it.
    site_->Reset();
    site_->Hold(ListTarget("代理", 1));
    QProcess held;
    Start(held, QStringLiteral(MF_CLI_PROGRAM),
          search + QStringList{QStringLiteral("--proxy"), right}, plain);
    QVERIFY(RunUntil([&] { return site_->Targets().size() == 1; }, 20000));
    QFile processList(QStringLiteral("/proc/%1/cmdline").arg(held.processId()));
    QVERIFY(processList.open(QIODevice::ReadOnly));
    const QByteArray listed = processList.readAll();
    held.kill();
    held.waitForFinished();
    site_->Release();
    QVERIFY2(listed.contains(QByteArray("--proxy").append('\0').append("http://user:******@")) &&
                 !listed.contains("secret"),
             listed.constData());
    const QString file = directory.filePath(QStringLiteral("proxy"));
    QFile written(file);
    QVERIFY(written.open(QIODevice::WriteOnly) && written.write(right.toUtf8() + "\n") > 0);
    written.close();
    QVERIFY(written.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(Cli(search + QStringList{QStringLiteral("--proxy-file"), file}, environment).exitCode,
             0);
    QVERIFY(written.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const Finished loose = Cli(search + QStringList{QStringLiteral("--proxy-file"), file}, plain);
    QCOMPARE(loose.exitCode, 2);
    QCOMPARE(loose.err, QStringLiteral("magnet-finder-cli: --proxy-file: '") + file +
                            QStringLiteral("' may be read or written by others: make it private "
                                           "(chmod 600) (see --help)\n"));
    environment.insert(QStringLiteral("MAGNET_FINDER_PROXY"), right);
    QCOMPARE(Cli(search, environment).exitCode, 0);

    const Finished bad =
        Cli({QStringLiteral("magnets"), base_ + QStringLiteral("/x"), QStringLiteral("--proxy"),
             QStringLiteral("socks4://user:hushhush@") + U(proxy.Address())});
    QCOMPARE(bad.exitCode, 2);
    QCOMPARE(bad.err, QStringLiteral("magnet-finder-cli: --proxy: not an http://, https://, "
                                     "socks5h:// or socks5:// proxy address: 'socks4://user:***@") +
                          U(proxy.Address()) + QStringLiteral("' (see --help)\n"));
  }

  void magnetsPrintsAndOpensTheLinksOfADetailPage() {
    const std::string link = demo::MakeResultPage("磁力", 1).findable[0].link;
    const auto detail = demo::MakeDetailPage(link.substr(8, 16));
    QVERIFY(detail.has_value());
    QString raw;
    QString decoded;
    for (const std::string& each : detail->links) {
      raw += U(each) + QLatin1Char('\n');
      decoded += U(each).replace(QStringLiteral("&amp;"), QStringLiteral("&")) + QLatin1Char('\n');
    }
    QVERIFY(raw.contains(QStringLiteral("&amp;")));
    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("opened.txt"));
    // The handler also notes which of the signals 1 to 31 it has blocked and ignored: none, as in
    // a new session.
    const QProcessEnvironment environment = WithFakeXdgOpen(
        bin, log,
        "grep -E '^Sig(Blk|Ign)' /proc/$$/status | while read name mask; do\n"
        "  echo \"$name $((0x$mask & 0x7fffffff))\"; done >> \"$OPENED_LOG.signals\"\n");

    const Finished text =
        Cli({QStringLiteral("magnets"), base_ + U(link), QStringLiteral("--open")}, environment);
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out, decoded);
    QCOMPARE(ReadAll(log), decoded);
    QCOMPARE(ReadAll(log + QStringLiteral(".signals")),
             QStringLiteral("SigBlk: 0\nSigIgn: 0\n").repeated(detail->links.size()));
    const Finished asWritten =
        Cli({QStringLiteral("magnets"), base_ + U(link), QStringLiteral("--raw")});
    QCOMPARE(asWritten.out, raw);

    const Finished json = Cli({QStringLiteral("magnets"), base_ + U(link),
                               QStringLiteral("--format"), QStringLiteral("json")});
    const QJsonArray links = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(links.size(), static_cast<qsizetype>(detail->links.size()));
    QCOMPARE(links[0].toString(), decoded.section(QLatin1Char('\n'), 0, 0));

    // What else a page writes behind a magnet label is printed, never opened.
    std::string hostile;
    for (const char* each : {"file:///etc/passwd", "smb://x/y", "magnet:?xt=urn:btih:ab&amp;dn=y",
                             "http://example.invalid/a", "javascript:alert(1)",
                             "magnet:?xt=urn:btih:cd&dn=\x1b]0;x\x07\x1b[2J"}) {
      hostile += std::string("<p>磁力下载：<a href=\"") + each + "\">x</a></p>\n";
    }
    site_->Script("/detail/hostile.html", Reply{200, hostile});
    QVERIFY(QFile::remove(log));
    const Finished refused =
        Cli({QStringLiteral("magnets"), base_ + QStringLiteral("/detail/hostile.html"),
             QStringLiteral("--open")},
            environment);
    QCOMPARE(refused.exitCode, 0);
    QCOMPARE(refused.out.count(QLatin1Char('\n')), 6);
    QVERIFY2(refused.out.endsWith(QStringLiteral("dn=\\x1b]0;x\\x07\\x1b[2J\n")),
             qPrintable(refused.out));
    QCOMPARE(refused.err.count(QLatin1Char('\n')), 5);
    QVERIFY2(refused.err.contains(QStringLiteral("link 1 not opened: file: is not a download")),
             qPrintable(refused.err));
    QCOMPARE(ReadAll(log), QStringLiteral("magnet:?xt=urn:btih:ab&dn=y\n"));
    site_->Script("/detail/hostile.html",
                  Reply{200, "<p>迅雷下载：<a href=\"smb://x/y\">x</a></p>"});
    const Finished none =
        Cli({QStringLiteral("magnets"), base_ + QStringLiteral("/detail/hostile.html"),
             QStringLiteral("--open")},
            environment);
    QCOMPARE(none.exitCode, 1);
    QCOMPARE(none.err,
             QStringLiteral("magnet-finder-cli: link 1 not opened: smb: is not a download "
                            "link's scheme (magnet:, ed2k:, thunder:, flashget:, qqdl:)\n"));
    // Without xdg-open: said once, with the package that has it.
    QTemporaryDir nowhere;
    QProcessEnvironment noOpener = QProcessEnvironment::systemEnvironment();
    noOpener.insert(QStringLiteral("PATH"), nowhere.path());
    const Finished unopened =
        Cli({QStringLiteral("magnets"), base_ + U(link), QStringLiteral("--open")}, noOpener);
    QCOMPARE(unopened.exitCode, 1);
    QCOMPARE(unopened.err,
             QStringLiteral("magnet-finder-cli: no link opened: xdg-open is missing (it "
                            "comes with the package xdg-utils: sudo apt install "
                            "xdg-utils)\n"));
    // A page on which the site's pattern finds no link; a site whose rows carry their links.
    const Finished empty = Cli({QStringLiteral("magnets"), base_ + QStringLiteral("/list/x/1")});
    QCOMPARE(empty.exitCode, 1);
    QVERIFY2(empty.err.endsWith(QStringLiteral("/list/x/1: no magnet link on the page (the site's "
                                               "magnet pattern finds none)\n")),
             qPrintable(empty.err));
    const Finished rowSite = Cli({QStringLiteral("magnets"), base_ + QStringLiteral("/list/x/1"),
                                  QStringLiteral("--site"), QStringLiteral("demo-json"),
                                  QStringLiteral("--mirror"), base_});
    QCOMPARE(rowSite.exitCode, 2);
    QCOMPARE(rowSite.out, QString());
    QVERIFY2(rowSite.err.contains(QStringLiteral("'demo-json' has no detail pages")),
             qPrintable(rowSite.err));

    const Finished missing = Cli({QStringLiteral("magnets"), base_ + QStringLiteral("/nope.html")});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY2(missing.err.endsWith(QStringLiteral("/nope.html: HTTP 404\n")),
             qPrintable(missing.err));
  }

  void aFailedWriteEndsTheCommandAndFails() {
    const QString detail = base_ + U(demo::MakeResultPage("满", 1).findable[0].link);
    const QString noSpace = QStringLiteral(
        "magnet-finder-cli: cannot write the output: No space "
        "left on device\n");
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("search"), QStringLiteral("满"), QStringLiteral("-q")},
          QStringList{QStringLiteral("magnets"), detail}, QStringList{QStringLiteral("--help")}}) {
      site_->Reset();
      QProcess process;
      process.setStandardOutputFile(QStringLiteral("/dev/full"));
      Start(process, QStringLiteral(MF_CLI_PROGRAM), arguments);
      const Finished full = Collect(process);
      QCOMPARE(full.exitCode, 1);
      QCOMPARE(full.err, noSpace);
      QVERIFY(site_->Targets().size() <= 1);
    }
    // A reader that has had enough, with SIGPIPE ignored: no further page, no message.
    site_->Reset();
    QProcess shell;
    Start(shell, QStringLiteral("bash"),
          {QStringLiteral("-c"),
           QStringLiteral("trap '' PIPE; \"$0\" search 满 --pages 50 -q | head -n1 >/dev/null; "
                          "echo \"${PIPESTATUS[0]}\""),
           QStringLiteral(MF_CLI_PROGRAM)});
    const Finished closed = Collect(shell);
    QCOMPARE(closed.out, QStringLiteral("1\n"));
    QCOMPARE(closed.err, QString());
    QVERIFY2(site_->Targets().size() < 50, qPrintable(QString::number(site_->Targets().size())));
  }

  // The demo site's GBK layout through its bundled definition: the keyword goes out as GBK, pages
  // are read in the charset their answer names, titles are cleaned, links follow its own label.
  void searchAndMagnetsOfTheGbkSite() {
    const QStringList gbk = {QStringLiteral("--site"), QStringLiteral("demo-gbk")};
    const Finished search =
        Cli(QStringList{QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--pages"),
                        QStringLiteral("2"), QStringLiteral("--mirror"), base_} +
            gbk);
    QCOMPARE(search.exitCode, 0);
    QStringList rows{QStringLiteral("number\ttitle\turl")};
    for (int page = 1; page <= 2; ++page) {
      for (const demo::Entry& entry : demo::MakeGbkResultPage("电影", page).findable) {
        rows << QStringLiteral("%1\t%2\t%3%4")
                    .arg(rows.size())
                    .arg(U(entry.title), base_, U(entry.link));
      }
    }
    QCOMPARE(search.out, rows.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QCOMPARE(rows.size(), 2 * demo::kEntriesPerPage + 1);
    QCOMPARE(site_->Targets(), (std::vector<std::string>{"/search?q=%B5%E7%D3%B0&p=1",
                                                         "/search?q=%B5%E7%D3%B0&p=2"}));

    // A keyword that GBK cannot write is refused before any request, with its letters named; in
    // a search with sites that take it too.
    for (const QString& sites :
         {QStringLiteral("demo-gbk"), QStringLiteral("demo-json,demo-gbk")}) {
      const Finished refused =
          Cli({QStringLiteral("search"), QStringLiteral("Björk 한국어"), QStringLiteral("--site"),
               sites, QStringLiteral("--mirror"), base_});
      QCOMPARE(refused.exitCode, 2);
      QCOMPARE(refused.err, QStringLiteral("magnet-finder-cli: the keyword holds characters that "
                                           "GBK cannot write, and demo-gbk sends its keyword in "
                                           "GBK: 'ö한국어' (see --help)\n"));
    }
    QCOMPARE(site_->Targets().size(), std::size_t{2});

    const std::string link = demo::MakeGbkResultPage("电影", 1).findable[1].link;
    const Finished magnets = Cli(QStringList{QStringLiteral("magnets"), base_ + U(link)} + gbk);
    QCOMPARE(magnets.exitCode, 0);
    const demo::DetailPage detail = *demo::MakeGbkDetailPage(link.substr(9, 16));
    QStringList links;
    for (const std::string& magnet : detail.links) {
      links << U(magnet);
    }
    QCOMPARE(links.size(), 2);
    QCOMPARE(magnets.out, links.join(QLatin1Char('\n')) + QLatin1Char('\n'));

    // A definition's own User-Agent goes with its detail page's request too.
    QTemporaryDir folder;
    QFile own(folder.filePath(QStringLiteral("own-agent.yaml")));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write((ReadAll(QStringLiteral(MF_SOURCE_DIR "/sites/demo-gbk.yaml")) +
               QStringLiteral("headers:\n  User-Agent: Test/3\n"))
                  .toUtf8());
    own.close();
    QCOMPARE(
        Cli({QStringLiteral("magnets"), base_ + U(link), QStringLiteral("--site"), own.fileName()})
            .out,
        magnets.out);
    const std::vector<std::string> agents = site_->UserAgents();
    QCOMPARE(agents.back(), std::string("Test/3"));
    QVERIFY(agents.front() != agents.back());  // the built-in routine's own before
  }

  // A probe's --save, given back to site test, passes: the tests it writes are what the saved
  // pages give offline, on the definition's first mirror, also when the probe ran at another.
  void probeSaveWritesTestsThatSiteTestPasses_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("firstMirror");
    QTest::newRow("built-in") << QStringLiteral("cilisousuo") << QStringLiteral("cilisousuo")
                              << QStringLiteral("http://www.cilisousuo.com/detail/");
    QTest::newRow("gbk") << QStringLiteral(MF_SOURCE_DIR "/sites/demo-gbk.yaml")
                         << QStringLiteral("demo-gbk")
                         << QStringLiteral("http://127.0.0.1:8080/torrent/");
  }
  void probeSaveWritesTestsThatSiteTestPasses() {
    QFETCH(QString, site);
    QFETCH(QString, id);
    QFETCH(QString, firstMirror);
    const QTemporaryDir temporary;
    const QString dir = temporary.filePath(QStringLiteral("saved"));
    const QStringList probe = {QStringLiteral("site"),
                               QStringLiteral("probe"),
                               site,
                               QStringLiteral("电影"),
                               QStringLiteral("--pages"),
                               QStringLiteral("2"),
                               QStringLiteral("--mirror"),
                               base_,
                               QStringLiteral("--save"),
                               dir};
    const Finished probed = Cli(probe);
    QVERIFY2(probed.exitCode == 0, qPrintable(probed.out + probed.err));
    QCOMPARE(probed.out.count(QStringLiteral("\n  entries      20\n")), 2);
    QVERIFY2(probed.out.contains(QStringLiteral("\n  magnets      ")), qPrintable(probed.out));
    const QString definition = ReadAll(dir + QLatin1Char('/') + id + QStringLiteral(".yaml"));
    QVERIFY(definition.contains(firstMirror));
    QVERIFY(!definition.contains(base_));
    QVERIFY(probed.out.contains(QStringLiteral("site test ") + dir + QLatin1Char('/') + id));

    const Finished tested = Cli({QStringLiteral("site"), QStringLiteral("test"),
                                 dir + QLatin1Char('/') + id + QStringLiteral(".yaml")});
    QCOMPARE(tested.out.left(tested.out.indexOf(QLatin1Char('\n'))),
             id + QStringLiteral(": 4 of 4 tests passed"));
    QCOMPARE(tested.exitCode, 0);

    // Another probe into the same folder leaves the files alone and fetches nothing.
    site_->Reset();
    const Finished again = Cli(probe);
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains(QStringLiteral("exists (--force replaces it)")),
             qPrintable(again.err));
    QVERIFY(site_->Targets().empty());
    QCOMPARE(Cli(probe + QStringList{QStringLiteral("--force")}).exitCode, 0);

    // The pages' folder is never reached through a link: nothing is written where it points.
    const QString linked = temporary.filePath(QStringLiteral("linked"));
    const QString elsewhere = temporary.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(linked) && QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, linked + QLatin1Char('/') + id));
    site_->Reset();
    const Finished throughLink = Cli(probe.mid(0, probe.size() - 1) + QStringList{linked});
    QCOMPARE(throughLink.exitCode, 1);
    QVERIFY(site_->Targets().empty());
    QVERIFY2(throughLink.err.contains(QStringLiteral("a link is not followed")),
             qPrintable(throughLink.err));
    QVERIFY(QDir(elsewhere).isEmpty());

    // Pages past what a definition may hold with their tests: nothing is written.
    const QString tooMany = temporary.filePath(QStringLiteral("too-many"));
    QStringList many = probe.mid(0, probe.size() - 1) + QStringList{tooMany};
    many[5] = QStringLiteral("1002");
    const Finished refused = Cli(many);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("nothing was written")), qPrintable(refused.err));
    QVERIFY(
        QDir(tooMany).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).empty());
  }

  // A page without entries gets what can be said of it; an error page its status.
  void probeSaysWhyAPageGaveNoEntries() {
    site_->Script(ListTarget("维护", 1),
                  Reply{200,
                        "<html><head><title>\n站点 维护中\x1b[2J</title></head><body>"
                        "<a href=\"/a\">a</a><p><A HREF=\"/b\">b</a></body></html>"});
    site_->Script(ListTarget("维护", 2), Reply{404, "<title>404</title>"});
    const Finished probed =
        Cli({QStringLiteral("site"), QStringLiteral("probe"), QStringLiteral("cilisousuo"),
             QStringLiteral("维护"), QStringLiteral("--pages"), QStringLiteral("2")});
    QCOMPARE(probed.exitCode, 1);
    const QStringList expected = {
        QStringLiteral("page 1 of 2"),
        QStringLiteral("  entries      0"),
        QStringLiteral("  title        \"站点 维护中\\x1b[2J\""),
        QStringLiteral(
            "  literal      'href=\"' (the entry pattern's leading text) occurs 2 times"),
        QStringLiteral("page 2 of 2"),
        QStringLiteral("  status       404"),
        QStringLiteral("  failed       the answer's status is an error"),
        QStringLiteral("  none         no row to follow"),
    };
    qsizetype at = 0;
    for (const QString& line : expected) {
      at = probed.out.indexOf(QLatin1Char('\n') + line + QLatin1Char('\n'), at);
      QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\n---\n") + probed.out));
    }
  }

  // Two sites at the same time against the one demo site: the GBK layout by its definition and
  // the built-in site, both at the demo site's address through --mirror. Every row of both is
  // printed once, numbered as printed, with its site's id.
  void severalSitesAreSearchedAtTheSameTime() {
    const Finished search =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("demo-gbk,cilisousuo"), QStringLiteral("--mirror"), base_,
             QStringLiteral("--pages"), QStringLiteral("2")});
    QCOMPARE(search.exitCode, 0);
    QStringList lines = search.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(
        lines.takeFirst(),
        QStringLiteral("number\ttitle\turl\tmagnet\thash\tsize\tdate\tseeders\tleechers\tsite"));
    QMap<QString, QStringList> bySite;
    for (int i = 0; i < lines.size(); ++i) {
      const QStringList fields = lines[i].split(QLatin1Char('\t'));
      QCOMPARE(fields.size(), 10);
      QCOMPARE(fields[0], QString::number(i + 1));
      QCOMPARE(fields.mid(3, 6).join(QString()), QString());  // neither site has more fields
      bySite[fields[9]] << fields[1] + QLatin1Char('\t') + fields[2];
    }
    QStringList gbk;
    QStringList builtIn;
    for (int page = 1; page <= 2; ++page) {
      for (const demo::Entry& entry : demo::MakeGbkResultPage("电影", page).findable) {
        gbk << U(entry.title) + QLatin1Char('\t') + base_ + U(entry.link);
      }
      for (const demo::Entry& entry : demo::MakeResultPage("电影", page).findable) {
        builtIn << U(entry.title) + QLatin1Char('\t') + base_ + U(entry.link);
      }
    }
    QCOMPARE(bySite.keys(),
             (QStringList{QStringLiteral("cilisousuo"), QStringLiteral("demo-gbk")}));
    QCOMPARE(bySite[QStringLiteral("demo-gbk")], gbk);
    QCOMPARE(bySite[QStringLiteral("cilisousuo")], builtIn);
    for (const QString& done : {QStringLiteral("demo-gbk: page 2/2: 40 rows\n"),
                                QStringLiteral("cilisousuo: page 2/2: 40 rows\n")}) {
      QVERIFY2(search.err.contains(done), qPrintable(search.err));
    }

    const Finished json =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("cilisousuo,demo-gbk"), QStringLiteral("--pages=1"),
             QStringLiteral("--format=json"), QStringLiteral("-q"), QStringLiteral("--jobs=1")});
    QCOMPARE(json.exitCode, 0);
    const QStringList objects = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(objects.size(), 2 * demo::kEntriesPerPage);
    const QJsonObject last = QJsonDocument::fromJson(objects.last().toUtf8()).object();
    // One worker walks the sites in the order given.
    QCOMPARE(last.value(QStringLiteral("site")).toString(), QStringLiteral("demo-gbk"));
    QCOMPARE(last.value(QStringLiteral("number")).toInt(), 2 * demo::kEntriesPerPage);
    QVERIFY(!last.contains(QStringLiteral("magnet")));

    // Every usable definition; a broken one of the user's is named and skipped.
    QTemporaryDir data;
    QVERIFY(QDir(data.path()).mkpath(QStringLiteral("magnet-finder/sites")));
    const QString broken = data.filePath(QStringLiteral("magnet-finder/sites/broken.yaml"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("format: 1\nid: [\n") > 0);
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    const Finished all =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--all-sites"),
             QStringLiteral("--pages=1"), QStringLiteral("-q")},
            environment);
    QCOMPARE(all.exitCode, 0);
    QVERIFY2(all.err.startsWith(QStringLiteral("magnet-finder-cli: skipped ") + broken +
                                QStringLiteral(":3:1: error: ")),
             qPrintable(all.err));
    for (const QString& id : {QStringLiteral("cilisousuo"), QStringLiteral("demo-gbk")}) {
      QCOMPARE(all.out.count(QLatin1Char('\t') + id + QLatin1Char('\n')), demo::kEntriesPerPage);
    }
  }

  // The three example sites at once (a JSON answer of hashes, a table whose last page repeats, a
  // site that moved to its second mirror): they share torrents, and each is printed once; a
  // repeat names the row it repeats and its site. The table's walk ends on its repeated page.
  void exampleSitesPrintEachTorrentOnce() {
    const Finished search =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("demo-json,demo-table,demo-mirrors"), QStringLiteral("--mirror"), base_,
             QStringLiteral("--format=json"), QStringLiteral("--verbose")});
    QCOMPARE(search.exitCode, 0);
    QMap<QString, QSet<QString>> sitesOf;  // by hash
    QMap<int, QString> hashOf;             // by row number
    int repeats = 0;
    for (const QString& line : search.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
      const QString site = object.value(QStringLiteral("site")).toString();
      if (object.contains(QStringLiteral("same_as"))) {
        const int first = object.value(QStringLiteral("same_as")).toInt();
        QVERIFY2(hashOf.contains(first), qPrintable(line));
        sitesOf[hashOf[first]] << site;
        ++repeats;
        continue;
      }
      const QString hash = object.value(QStringLiteral("hash")).toString();
      QCOMPARE(hash.size(), 40);
      QVERIFY2(!sitesOf.contains(hash), qPrintable(line));
      QVERIFY(object.value(QStringLiteral("magnet"))
                  .toString()
                  .startsWith(QStringLiteral("magnet:?xt=urn:btih:")));
      hashOf[object.value(QStringLiteral("number")).toInt()] = hash;
      sitesOf[hash] << site;
    }
    // JSON: torrents 1-100 on 5 pages; the table and the moved site 60 each on 3 pages. Their
    // 4th pages repeat their 3rd, which ends their walks: those rows are no rows.
    QCOMPARE(sitesOf.size(), 100);
    QCOMPARE(repeats, 60 + 60);
    const auto everywhere =
        std::count_if(sitesOf.begin(), sitesOf.end(),
                      [](const QSet<QString>& sites) { return sites.size() == 3; });
    QVERIFY2(everywhere >= 40, qPrintable(QString::number(everywhere)));
    QVERIFY2(search.err.contains(QStringLiteral("demo-table: page 4/10: ")),
             qPrintable(search.err));
    QVERIFY(!search.err.contains(QStringLiteral("demo-table: page 5/10")));
    QVERIFY2(search.err.contains(QStringLiteral("demo-mirrors: mirror passed over: ") + base_ +
                                 QStringLiteral("/old: redirects outside the mirrors")),
             qPrintable(search.err));
  }

  // The RSS example: its items are asked for 20 at a time from offset 0 until an answer has
  // none, and its JSON rows carry sizes, dates and counts as numbers. The probe says what the
  // answer after the last item holds.
  void theFeedIsWalkedByOffsetAndItsRowsCarryNumbers() {
    const Finished search =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("demo-feed"), QStringLiteral("--mirror"), base_,
             QStringLiteral("--format=json"), QStringLiteral("-q")});
    QCOMPARE(search.exitCode, 0);
    const QStringList lines = search.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), demo::kFeedTorrents);
    std::vector<std::string> asked;
    for (int start = 0; start <= 60; start += 20) {
      asked.push_back("/feed?q=%E7%94%B5%E5%BD%B1&start=" + std::to_string(start) + "&count=20");
    }
    QCOMPARE(site_->Targets(), asked);
    const demo::ListedTorrent first = demo::MakeListedTorrent("电影", 0);
    const QJsonObject row = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    QCOMPARE(row.value(QStringLiteral("size")).toString(), QStringLiteral("19.6 GiB"));
    QCOMPARE(row.value(QStringLiteral("size_bytes")).toDouble(), 21045339750.0);  // 19.6 × 2^30
    QCOMPARE(row.value(QStringLiteral("date")).toString(), QStringLiteral("2026-01-11T04:49:02Z"));
    QCOMPARE(row.value(QStringLiteral("seeders")).toInt(-1), first.seeders);
    QCOMPARE(row.value(QStringLiteral("leechers")).toInt(-1), first.leechers);

    const Finished probed =
        Cli({QStringLiteral("site"), QStringLiteral("probe"), QStringLiteral("demo-feed"),
             QStringLiteral("电影"), QStringLiteral("--pages"), QStringLiteral("4"),
             QStringLiteral("--mirror"), base_});
    QCOMPARE(probed.exitCode, 1);
    QVERIFY2(probed.out.contains(QStringLiteral("page 4 of 4\n")) &&
                 probed.out.contains(QStringLiteral(
                     "\n  XML          the root element is <rss>, with elements channel\n")),
             qPrintable(probed.out));
  }

  // The bundled definitions of real sites, searched at once against a local copy of each site
  // that answers with their saved answers (tests/data/bundled_site_walks.txt): every site prints
  // the rows its definition's own tests pin for those answers (titles, hashes, sizes, dates,
  // seeders, magnets with their trackers), and asks for exactly the table's addresses, in order:
  // once for a site of one page whatever --pages says, and no further than the answer that says
  // the results end (an empty page, "complete": true). A site's own User-Agent goes with each of
  // its requests.
  void bundledSitesWalkTheirSavedAnswersAndEndWhereTheSiteDoes() {
    const Walks walks = ReadWalks(MF_SOURCE_DIR "/tests/data/bundled_site_walks.txt");
    QVERIFY(!walks.keyword.empty() && walks.steps.size() >= 8);
    std::map<std::string, SiteDefinition> sites;
    std::map<std::string, std::string> siteAsked;  // by address
    std::map<std::string, std::vector<std::string>> expectedAddresses;
    QMap<QString, QList<QStringList>> expectedRows;
    QStringList ids;
    for (const WalkStep& step : walks.steps) {
      const std::string body = FileBytes(MF_SOURCE_DIR "/sites/" + step.answer);
      QVERIFY2(!body.empty(), step.answer.c_str());
      site_->Script(step.target, Reply{200, body});
      siteAsked[step.target] = step.site;
      expectedAddresses[step.site].push_back(step.target);
      if (!sites.contains(step.site)) {
        LoadedSite loaded = LoadSiteFile(MF_SOURCE_DIR "/sites/" + step.site + ".yaml");
        QVERIFY2(loaded.definition, FirstError(loaded.problems).c_str());
        sites.emplace(step.site, std::move(*loaded.definition));
        ids << U(step.site);
      }
      const std::vector<SiteTest>& tests = sites.at(step.site).tests;
      const auto pinned = std::find_if(tests.begin(), tests.end(), [&](const SiteTest& test) {
        return test.savedPage == step.answer && (test.fullRows || test.rows.empty());
      });
      QVERIFY2(pinned != tests.end(), ("no test pins every field of " + step.answer).c_str());
      for (const SiteTest::Row& row : pinned->rows) {
        expectedRows[U(step.site)] << PinnedRow(row);
      }
    }

    const Finished search =
        Cli({QStringLiteral("search"), U(walks.keyword), QStringLiteral("--site"),
             ids.join(QLatin1Char(',')), QStringLiteral("--mirror"), base_,
             QStringLiteral("--pages=4"), QStringLiteral("--format=json"), QStringLiteral("-q"),
             QStringLiteral("--jobs=%1").arg(ids.size())});
    QCOMPARE(search.exitCode, 0);
    QMap<QString, QList<QStringList>> printed;
    for (const QString& line : search.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
      QVERIFY2(
          !object.contains(QStringLiteral("same_as")) && !object.contains(QStringLiteral("url")),
          qPrintable(line));
      printed[object.value(QStringLiteral("site")).toString()] << PrintedRow(object);
    }
    QCOMPARE(printed.keys(), expectedRows.keys());
    for (const QString& id : ids) {
      QCOMPARE(printed[id], expectedRows[id]);
    }
    // The archive's items without a torrent are no rows, and no problems either.
    QVERIFY2(!search.err.contains(QStringLiteral("left out")), qPrintable(search.err));

    std::map<std::string, std::vector<std::string>> asked;
    const std::vector<std::string> targets = site_->Targets();
    const std::vector<std::string> userAgents = site_->UserAgents();
    int ownUserAgents = 0;  // requests of a site that names its User-Agent (apibay needs one)
    for (std::size_t i = 0; i < targets.size(); ++i) {
      QVERIFY2(siteAsked.contains(targets[i]), ("not in the table: " + targets[i]).c_str());
      const std::string& id = siteAsked[targets[i]];
      asked[id].push_back(targets[i]);
      for (const auto& [name, value] : sites.at(id).requestHeaders) {
        if (name == "User-Agent") {
          QCOMPARE(userAgents[i], value);
          ++ownUserAgents;
        }
      }
    }
    QCOMPARE(asked, expectedAddresses);
    QVERIFY(ownUserAgents > 0);
  }

  // A site whose only mirror refuses connections is named once its walk has ended; the other
  // site's rows are all printed and the search succeeds. Only when no site gave a page does it
  // fail.
  void aSiteThatCannotBeReachedFailsAlone() {
    const Finished one =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("http://127.0.0.1:1,demo-gbk"), QStringLiteral("--pages"),
             QStringLiteral("2")});
    QCOMPARE(one.exitCode, 0);
    QCOMPARE(one.out.count(QLatin1Char('\n')), 1 + 2 * demo::kEntriesPerPage);
    QCOMPARE(one.out.count(QStringLiteral("\tdemo-gbk\n")), 2 * demo::kEntriesPerPage);
    QCOMPARE(one.err.count(QStringLiteral("magnet-finder-cli: cilisousuo: page ")), 2);
    QCOMPARE(one.err.count(QStringLiteral(" not fetched: cannot connect")), 2);
    QVERIFY2(one.err.contains(QStringLiteral(
                 "magnet-finder-cli: cilisousuo: no page could be fetched: cannot connect")),
             qPrintable(one.err));
    QVERIFY(!one.err.contains(QStringLiteral("demo-gbk: no page")));

    const Finished none =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("demo-gbk,cilisousuo"), QStringLiteral("--mirror"),
             QStringLiteral("http://127.0.0.1:1"), QStringLiteral("--pages"), QStringLiteral("1"),
             QStringLiteral("-q")});
    QCOMPARE(none.exitCode, 1);
    QCOMPARE(none.err.count(QStringLiteral(": no page could be fetched: cannot connect")), 2);

    // One site, ten pages asked: its walk ends after the third page that got no answer, with one
    // line naming it unreachable.
    const Finished alone =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("http://127.0.0.1:1"), QStringLiteral("--pages"), QStringLiteral("10"),
             QStringLiteral("-q")});
    QCOMPARE(alone.exitCode, 1);
    QCOMPARE(alone.err.count(QStringLiteral(" not fetched: cannot connect")), 3);
    QCOMPARE(alone.err.count(QStringLiteral("magnet-finder-cli: cilisousuo: unreachable: no answer "
                                            "to 3 pages in a row (cannot connect")),
             1);

    const Finished twice = Cli({QStringLiteral("search"), QStringLiteral("x"),
                                QStringLiteral("--site"), QStringLiteral("cilisousuo,http://h")});
    QCOMPARE(twice.exitCode, 2);
    QCOMPARE(twice.err, QStringLiteral("magnet-finder-cli: --site: 'cilisousuo' and 'http://h' are "
                                       "both the site 'cilisousuo' (see --help)\n"));
  }

  // A JSON site that answers with a challenge page in HTML gave no page: the search fails, and
  // says what came instead of reading rows from it. So does a page that never came.
  void aJsonSiteAnsweringHtmlGaveNoPage() {
    for (int page = 1; page <= 2; ++page) {
      site_->Script(
          "/api/search?q=" + demo::PercentEncodeUtf8("电影") + "&page=" + std::to_string(page),
          Reply{200, "<html><title>Just a moment...</title></html>"});
    }
    const Finished search =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("demo-json"), QStringLiteral("--mirror"), base_,
             QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("-q")});
    QCOMPARE(search.exitCode, 1);
    QCOMPARE(
        search.err,
        QStringLiteral("magnet-finder-cli: page 1 not fetched: the page is not JSON (a page "
                       "titled \"Just a moment...\")\nmagnet-finder-cli: page 2 not fetched: the "
                       "page is not JSON (a page titled \"Just a moment...\")\n"));
    const Finished gone =
        Cli({QStringLiteral("search"), QStringLiteral("电影"), QStringLiteral("--site"),
             QStringLiteral("demo-json"), QStringLiteral("--mirror"),
             QStringLiteral("http://127.0.0.1:1"), QStringLiteral("--pages"), QStringLiteral("1"),
             QStringLiteral("-q")});
    QCOMPARE(gone.exitCode, 1);
    QVERIFY2(!gone.err.contains(QStringLiteral("JSON")), qPrintable(gone.err));
  }

  void signalsStopAtOnceLeavingWholeLines_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("sites");
    QTest::newRow("Ctrl-C") << SIGINT << QStringList();
    QTest::newRow("SIGTERM") << SIGTERM << QStringList();
    QTest::newRow("Ctrl-C, two slow sites")
        << SIGINT << QStringList{QStringLiteral("--site"), QStringLiteral("demo-gbk,cilisousuo")};
    QTest::newRow("Ctrl-C, three slow example sites")
        << SIGINT
        << QStringList{QStringLiteral("--site"),
                       QStringLiteral("demo-json,demo-table,demo-mirrors,cilisousuo")};
  }
  // One site: its second page is held. Several: every answer is slow, and each site's walk waits
  // for its first page.
  void signalsStopAtOnceLeavingWholeLines() {
    QFETCH(int, signal);
    QFETCH(QStringList, sites);
    if (sites.isEmpty()) {
      site_->Hold(ListTarget("停", 2));
    } else {
      site_->SetLatency(std::chrono::seconds(3));
    }
    QProcess process;
    Start(process, QStringLiteral(MF_CLI_PROGRAM),
          QStringList{QStringLiteral("search"), QStringLiteral("停"), QStringLiteral("--pages"),
                      QStringLiteral("5")} +
              sites);
    // One site has asked for its held second page; several sites, each for its first.
    const std::size_t asked =
        sites.isEmpty() ? 2 : static_cast<std::size_t>(sites.last().count(QLatin1Char(',')) + 1);
    QVERIFY(RunUntil([&] { return site_->Targets().size() == asked; }, 20000));
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QElapsedTimer stopping;
    stopping.start();
    const Finished finished = Collect(process);
    std::printf("signal to the end of the program: %lld ms\n",
                static_cast<long long>(stopping.elapsed()));
    QVERIFY2(stopping.elapsed() < (sites.isEmpty() ? 5000 : 500),
             qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(finished.exitCode, 128 + signal);
    if (sites.isEmpty()) {
      QCOMPARE(finished.out, QStringLiteral("number\ttitle\turl\n") +
                                 ExpectedRows("停", 1).join(QLatin1Char('\n')) + QLatin1Char('\n'));
    } else {
      QCOMPARE(finished.out,
               QStringLiteral("number\ttitle\turl\tmagnet\thash\tsize\tdate\tseeders\t"
                              "leechers\tsite\n"));
      QVERIFY2(!finished.err.contains(QStringLiteral("no page")), qPrintable(finished.err));
    }
  }

  // Ctrl-C while a link is being opened: no further link is opened. A second signal ends the
  // wait for a handler that does not return.
  void signalsStopOpeningLinks_data() {
    QTest::addColumn<QByteArray>("handler");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl-C between links") << QByteArray("kill -INT $PPID\n") << 130;
    QTest::newRow("a second signal")
        << QByteArray("kill -INT $PPID; kill -TERM $PPID; read x\n") << 143;
  }
  void signalsStopOpeningLinks() {
    QFETCH(QByteArray, handler);
    QFETCH(int, exitCode);
    const std::string link = demo::MakeResultPage("磁力", 1).findable[0].link;
    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("opened.txt"));
    const Finished stopped =
        Cli({QStringLiteral("magnets"), base_ + U(link), QStringLiteral("--open")},
            WithFakeXdgOpen(bin, log, handler.constData()));
    QCOMPARE(stopped.exitCode, exitCode);
    QCOMPARE(ReadAll(log).count(QLatin1Char('\n')), 1);
  }

  // A reader that reads nothing: the command blocks in a write, which no kill wakes.
  void sigtermStopsACommandBlockedInAWrite() {
    QProcess cli;
    QProcess reader;
    cli.setStandardOutputProcess(&reader);
    Start(reader, QStringLiteral("sleep"), {QStringLiteral("60")});
    Start(cli, QStringLiteral(MF_CLI_PROGRAM),
          {QStringLiteral("search"), QStringLiteral("满"), QStringLiteral("--pages"),
           QStringLiteral("100000"), QStringLiteral("-q")});
    const QString wchan = QStringLiteral("/proc/%1/wchan").arg(cli.processId());
    QVERIFY(RunUntil(
        [&] {
          QFile state(wchan);
          return state.open(QIODevice::ReadOnly) && state.readAll().endsWith("pipe_write");
        },
        20000));
    ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitCode(), 128 + SIGTERM);
    reader.kill();
    reader.waitForFinished();
  }

  void windowAndCommandLineFindTheSameRows() {
    const QStringList window = WindowRows(QStringLiteral("纪录片"), 3);
    const Finished cli =
        Cli({QStringLiteral("search"), QStringLiteral("纪录片"), QStringLiteral("--pages"),
             QStringLiteral("3"), QStringLiteral("-q")});
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(window.size(), 3 * demo::kEntriesPerPage);
    QCOMPARE(cli.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1), window);
  }

  // The window walks the moved example site: its old address is passed over for the new one,
  // which is asked from then on, and the walk ends on the repeated last page.
  void windowWalksMirrorsAndEndsOnARepeatedPage() {
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Start(window, QStringLiteral(MF_WINDOW_PROGRAM),
          {QStringLiteral("--site"), QStringLiteral("demo-mirrors"), QStringLiteral("--mirror"),
           base_, QStringLiteral("--pages"), QStringLiteral("9"), QStringLiteral("--start"),
           QStringLiteral("--verbose"), QStringLiteral("电影")},
          environment);
    const std::string query = "/torrents?q=%E7%94%B5%E5%BD%B1&p=";
    const std::vector<std::string> expected = {"/old" + query + "1", "/new" + query + "1",
                                               "/new" + query + "2", "/new" + query + "3",
                                               "/new" + query + "4"};
    QVERIFY(RunUntil([&] { return site_->Targets() == expected; }, 20000));
    // Page 5 would follow within milliseconds.
    QVERIFY(!RunUntil([&] { return site_->Targets().size() > expected.size(); }, 1000));
    const QByteArray base = base_.toUtf8();
    const QByteArray answered =
        QByteArray("magnet-finder: mirror answered: ").append(base).append("/new\n");
    const QByteArray passed = QByteArray("magnet-finder: mirror passed over: ")
                                  .append(base)
                                  .append("/old: redirects outside the mirrors");
    QByteArray logged;
    QVERIFY2(RunUntil(
                 [&] {
                   logged += window.readAllStandardError();
                   return logged.contains(answered);
                 },
                 20000),
             logged.constData());
    QVERIFY(logged.contains(passed));
    window.kill();
    window.waitForFinished();
  }

  void windowTakesSiteKeywordPagesAndStartFromItsCommandLine() {
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MAGNET_FINDER_SITE"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Start(
        window, QStringLiteral(MF_WINDOW_PROGRAM),
        {QStringLiteral("--site"), base_ + QLatin1Char('/'), QStringLiteral("--pages"),
         QStringLiteral("2"), QStringLiteral("--start"), QStringLiteral("--verbose"),
         QStringLiteral("窗口"),
         // what a session manager restores the window with, and the toolkit's own options
         QStringLiteral("-session"), QStringLiteral("1234abc"), QStringLiteral("-name"),
         QStringLiteral("mf"), QStringLiteral("-qwindowtitle"), QStringLiteral("标题"),
         QStringLiteral("-qwindowgeometry"), QStringLiteral("640x480"), QStringLiteral("-nograb")},
        environment);
    site_->Script(ListTarget("窗口", 2), Reply{404, "<h1>404</h1>"});
    const std::vector<std::string> expected = {ListTarget("窗口", 1), ListTarget("窗口", 2)};
    QVERIFY(RunUntil([&] { return site_->Targets() == expected; }, 20000));
    // --verbose: the failed page is logged.
    QByteArray logged;
    QVERIFY(RunUntil(
        [&] {
          logged += window.readAllStandardError();
          return logged.contains(" failed after ");
        },
        20000));
    window.kill();
    window.waitForFinished();
    QVERIFY2(!logged.contains("no installed font"), logged.constData());

    // With no font for its Chinese texts (fontconfig given no font at all) the window says so.
    QTemporaryDir fonts;
    QFile config(fonts.filePath(QStringLiteral("fonts.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    config.close();
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
    QProcess bare;
    Start(bare, QStringLiteral(MF_WINDOW_PROGRAM), {}, environment);
    QByteArray warned;
    QVERIFY2(RunUntil(
                 [&] {
                   warned += bare.readAllStandardError();
                   return warned.contains(
                       "magnet-finder: no installed font has the Chinese characters of the "
                       "window's texts, which show as empty boxes; install the package "
                       "fonts-wqy-microhei or fonts-noto-cjk\n");
                 },
                 20000),
             warned.constData());
    bare.kill();
    bare.waitForFinished();

    const Finished bad = [&] {
      QProcess process;
      Start(process, QStringLiteral(MF_WINDOW_PROGRAM),
            {QStringLiteral("--site"), QStringLiteral("ftp://x")});
      return Collect(process);
    }();
    QCOMPARE(bad.exitCode, 2);
    QCOMPARE(bad.err, QStringLiteral("magnet-finder: --site: not an http:// or https:// address: "
                                     "'ftp://x' (see --help)\n"));
  }

  void windowTakesASiteByIdAtAMirrorAndSkipsABrokenFile() {
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    QVERIFY(WriteSiteUnderId(data, "other"));
    QFile broken(data + QStringLiteral("/magnet-finder/sites/broken.yaml"));
    QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("format: 1\nid: [\n") > 0);
    broken.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MAGNET_FINDER_SITE"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    const auto window = [&](const QStringList& arguments) {
      QProcess process;
      Start(process, QStringLiteral(MF_WINDOW_PROGRAM), arguments, environment);
      return Collect(process);
    };
    // A user's file overrides the bundled one of the same id, through the folders both programs
    // search ($XDG_DATA_HOME after the bundled folder).
    QVERIFY(WriteSiteUnderId(data, "demo-gbk"));
    const Finished listed = Cli({QStringLiteral("sites")}, environment);
    QVERIFY2(
        listed.out.contains(data + QStringLiteral("/magnet-finder/sites/demo-gbk.yaml\tok\t")) &&
            listed.out.contains(QStringLiteral("/demo-gbk.yaml\tok, overridden by a later file\t")),
        qPrintable(listed.out));
    const Finished unknown = window({QStringLiteral("--site"), QStringLiteral("nosuch")});
    QCOMPARE(unknown.exitCode, 2);
    QVERIFY2(unknown.err.contains(QStringLiteral("magnet-finder: --site: unknown site 'nosuch'")),
             qPrintable(unknown.err));
    const Finished badMirror = window({QStringLiteral("--mirror"), QStringLiteral("x")});
    QCOMPARE(badMirror.exitCode, 2);
    QVERIFY2(
        badMirror.err.contains(QStringLiteral("--mirror: not an http:// or https:// address: 'x'")),
        qPrintable(badMirror.err));
    const Finished badProxy =
        window({QStringLiteral("--proxy"), QStringLiteral("http://u:hush@h:0")});
    QCOMPARE(badProxy.exitCode, 2);
    QCOMPARE(badProxy.err, QStringLiteral("magnet-finder: --proxy: the port is not a number from 1 "
                                          "to 65535: 'http://u:***@h:0' (see --help)\n"));

    QProcess running;
    Start(running, QStringLiteral(MF_WINDOW_PROGRAM),
          {QStringLiteral("--site"), QStringLiteral("other"), QStringLiteral("--mirror"), base_,
           QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--start"),
           QStringLiteral("站")},
          environment);
    const std::vector<std::string> expected = {ListTarget("站", 1) + "?via=other"};
    QVERIFY(RunUntil([&] { return site_->Targets() == expected; }, 20000));
    running.kill();
    running.waitForFinished();
    const QString err = QString::fromUtf8(running.readAllStandardError());
    const QStringList skipped = err.split(QLatin1Char('\n')).filter(QStringLiteral("broken.yaml"));
    QCOMPARE(skipped.size(), 1);
    QVERIFY2(skipped[0].startsWith(QStringLiteral("magnet-finder: skipped ") + data +
                                   QStringLiteral("/magnet-finder/sites/broken.yaml:3:1: error: ")),
             qPrintable(err));

    // The process list shows no proxy password; MAGNET_FINDER_PROXY is checked as --proxy is.
    QProcess proxied;
    Start(proxied, QStringLiteral(MF_WINDOW_PROGRAM),
          {QStringLiteral("--proxy"), QStringLiteral("http://u:hush@127.0.0.1:1")}, environment);
    QFile processList(QStringLiteral("/proc/%1/cmdline").arg(proxied.processId()));
    QVERIFY(RunUntil(
        [&] {
          processList.close();
          return processList.open(QIODevice::ReadOnly) &&
                 processList.readAll().contains("http://u:****@127.0.0.1:1");
        },
        20000));
    proxied.kill();
    proxied.waitForFinished();
    environment.insert(QStringLiteral("MAGNET_FINDER_PROXY"), QStringLiteral("http://u:hush@h:0"));
    const Finished badVariable = window({});
    QCOMPARE(badVariable.exitCode, 2);
    QCOMPARE(
        badVariable.err,
        QStringLiteral("magnet-finder: MAGNET_FINDER_PROXY: the port is not a number from 1 to "
                       "65535: 'http://u:***@h:0' (see --help)\n"));
  }

  void windowWithoutADisplaySaysWhereToTurn() {
    QProcess process;
    Start(process, QStringLiteral(MF_WINDOW_PROGRAM), {}, WithoutDisplay());
    const Finished none = Collect(process);
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.startsWith(QStringLiteral("magnet-finder: no display")),
             qPrintable(none.err));
    QVERIFY(none.err.contains(QStringLiteral("magnet-finder-cli")));
    QVERIFY(none.err.contains(QStringLiteral("xvfb-run -a magnet-finder")));
    QCOMPARE(none.err.count(QLatin1Char('\n')), 1);

    // A variable set to nothing names no display.
    QProcessEnvironment empty = WithoutDisplay();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      empty.insert(QString::fromLatin1(name), QString());
    }
    QProcess emptyDisplay;
    Start(emptyDisplay, QStringLiteral(MF_WINDOW_PROGRAM), {}, empty);
    const Finished emptyNone = Collect(emptyDisplay);
    QCOMPARE(emptyNone.exitCode, 1);
    QCOMPARE(emptyNone.err, none.err);

    // A display that cannot be reached: the same line, with the reason, and no abort.
    QProcessEnvironment unreachable = WithoutDisplay();
    unreachable.insert(QStringLiteral("DISPLAY"), QStringLiteral(":59999"));
    QProcess unreachableDisplay;
    Start(unreachableDisplay, QStringLiteral(MF_WINDOW_PROGRAM), {}, unreachable);
    const Finished unreached = Collect(unreachableDisplay);
    QCOMPARE(unreached.exitCode, 1);
    QCOMPARE(unreached.err,
             QString(none.err).replace(QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set"),
                                       QStringLiteral("DISPLAY ':59999' cannot be reached")));

    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("--version")}) {
      QProcess informed;
      Start(informed, QStringLiteral(MF_WINDOW_PROGRAM), {option}, WithoutDisplay());
      const Finished shown = Collect(informed);
      QCOMPARE(shown.exitCode, 0);
      QVERIFY(shown.out.startsWith(QStringLiteral("magnet-finder ")) ||
              shown.out.startsWith(QStringLiteral("Usage: magnet-finder")));
    }
  }
};

}  // namespace mf::test

QTEST_MAIN(mf::test::CommandLineE2eTest)
#include "command_line_e2e_test.moc"
