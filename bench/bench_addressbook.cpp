// CSV import and export of an address book, and a large group's members
// read and the group deleted, each against the sqlite3 program doing the
// same work on the same schema and rows, in the same run.
//
// The import file has the export's 56 columns (header line first) with every
// address column and three group columns filled. The names, companies and
// numbers are drawn at random (seeded), so the records arrive in no key's
// order, as a real book's do.
//
// The measured import (BM_Import) goes through the real program: dashpost's
// ProgramMain in a child process (offscreen, driven by the dashpost test
// harness) on a copy of an empty address book. The driver chooses File >
// Import File, names the file in the file dialog, maps the five main
// columns (ATTENTION, COMPANY, FAXNUM, EMAIL, PREFERREDDESTINATION) with
// clicks on a column, its field and ">> Map >>", and clicks Start import;
// the time runs from that click until the program shows its closing message,
// the CPU time is the program's over the same span and the peak its resident
// peak. The message must say that every line was added, and the book's
// tables must equal those of the anchor: sqlite3's ".import" of exactly the
// rows that import stores into another copy of the empty book (same tables,
// same indexes), timed from fork to exit.
//
// The book that the export and the group benchmarks read is made once per
// size by the import with every column mapped (this program started again
// with "--child import": each line adds one address record, three
// memberships and, the first time a group name is seen, the group), and
// compared table by table with sqlite3's ".import" of the same rows.
//
// The export writes that book back out. Its anchor is "sqlite3 -csv" on the
// same book reading every address record with its memberships (one
// correlated query per record, in the order the export uses).
//
// The group "Group 50" of that book has every tenth record. Reading it as
// the group window lists it (every member with its record, sorted by
// contact) is paired with sqlite3 reading the same members joined with
// their records in name order; deleting it (the group with its
// memberships, as the group list's Delete does) with sqlite3's one DELETE
// of its memberships and the group, each on a fresh copy of the book.
//
// Every measured run is a fresh process (the program, this program started
// again with "--child", or sqlite3). Ours and the anchor run in turn,
// --rounds times each (default 5; A B B A ...), and each figure is the
// median of its runs: wall time, CPU time (user + system) and peak resident
// size (peak_MiB), which for the import must stay flat from the smallest
// file to the largest. The machine's load is read with every pair and
// printed with its figures, and every goal is checked at the end: a goal
// not met is printed as MISSED with its figure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/randomwords.h"
#include "bench/scaling.h"
#include "client/addressbook/exchange.h"
#include "client/addressbook/groups.h"
#include "framework/core/services.h"
#include "tests/support/dashpost_harness.h"
#include "tests/support/qtwait.h"
#include "tests/support/random.h"
#include "tests/support/tempdir.h"

namespace {

using mvn::client::Dictionary;

mvntest::TempDir* g_dir = nullptr;
std::string g_self;

// The three groups of line i, in column order. "Group 50" has every tenth
// record: 100,000 members in a book of 1,000,000.
std::vector<std::string> GroupsOf(int i) {
  return {"Group " + std::to_string(i % 50), "Group " + std::to_string(i % 10 + 50), "All"};
}

// A text in double quotes with inner quotes doubled.
std::string Quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + "\"";
}

using mvnbench::RandomWord;

// The random values of line i: the same for both writers of a size.
struct Line {
  std::string name, company, fax, email, destination;
};
Line LineOf(int i) {
  mvntest::Random random(static_cast<uint64_t>(i) * 7919 + 13);
  Line l;
  // The line number keeps names unique (the import joins a duplicate
  // name and destination into one record).
  l.name = RandomWord(random) + " " + RandomWord(random) + " " + std::to_string(i) + ", \"Jr\"";
  l.company = RandomWord(random) + " " + RandomWord(random) + " Ltd";
  l.fax = "+1 " + std::to_string(200 + random.Below(800)) + " " + std::to_string(1000000 + random.Below(9000000));
  l.email = RandomWord(random) + "." + std::to_string(i) + "@example.com";
  // The destination is the fax number, as the client fills it in.
  l.destination = l.fax;
  return l;
}

// The import file of n lines (and its header), written once per size.
std::string CsvOf(int n) {
  static std::map<int, std::string> files;
  auto& path = files[n];
  if (!path.empty()) return path;
  path = *g_dir / ("in" + std::to_string(n) + ".csv");
  std::ofstream out(path, std::ios::binary);
  out << mvn::client::ExportHeaderLine() << "\r\n";
  for (int i = 1; i <= n; ++i) {
    std::string s = std::to_string(i);
    Line l = LineOf(i);
    out << i << "," << Quoted(l.name) << "," << Quoted(l.company) << "," << Quoted(l.fax) << "," << Quoted(l.email)
        << "," << Quoted(l.destination) << ",\"PDF\",\"CC" << s << "\",\"Dr\",\"First\",\"Last\",\"Boss\",\"Sales\",\"" << s
        << " Main Street\",\"Suite 4\",\"Springfield\",\"USA\",\"Plant " << s
        << "\",\"Road 2\",\"Town\",\"USA\",\"555 1\",\"555 2\",\"555 3\",\"c1\",\"c2\",\"www.example.com\","
           "\"Assistant\",\"Manager\",\"555 4\",\"Spouse\",\"Some notes about this contact\",\"Display "
        << s << "\",\"SMTP\",1,0";
    for (const std::string& g : GroupsOf(i)) out << "," << Quoted(g);
    for (int g = 4; g <= 20; ++g) out << ",\"\"";
    out << "\r\n";
  }
  return path;
}

// The rows the import of CsvOf(n) stores, one file per table in the
// tables' column order, for sqlite3's .import. Custom1, Custom2 and Mark
// are not import targets, so they stay empty / 0.
struct AnchorRows {
  std::string clients, members, groups;
};
AnchorRows AnchorRowsOf(int n) {
  static std::map<int, AnchorRows> made;
  AnchorRows& rows = made[n];
  if (!rows.clients.empty()) return rows;
  const std::string base = *g_dir / ("rows" + std::to_string(n));
  rows = {base + "-clients.csv", base + "-members.csv", base + "-groups.csv"};
  std::ofstream clients(rows.clients, std::ios::binary), members(rows.members, std::ios::binary),
      groups(rows.groups, std::ios::binary);
  std::set<std::string> known;
  int64_t memberRow = 0, groupRow = 0;
  for (int i = 1; i <= n; ++i) {
    std::string s = std::to_string(i);
    Line l = LineOf(i);
    clients << i << "," << Quoted(l.name) << "," << Quoted(l.company) << "," << Quoted(l.fax) << ","
            << Quoted(l.email) << "," << Quoted(l.destination) << ",PDF,CC" << s << ",Dr,First,Last,Boss,Sales,\"" << s
            << " Main Street\r\nSuite 4\r\nSpringfield\r\nUSA\",\"Plant " << s
            << "\r\nRoad 2\r\nTown\r\nUSA\",555 1,555 2,555 3,,,www.example.com,Assistant,Manager,555 4,Spouse,"
               "Some notes about this contact,\"Display "
            << s << "\",SMTP,1,0\r\n";
    for (const std::string& g : GroupsOf(i)) {
      members << ++memberRow << "," << Quoted(g) << "," << i << "\r\n";
      if (known.insert(g).second) groups << ++groupRow << "," << Quoted(g) << ",,,,,,,,,,\r\n";
    }
  }
  return rows;
}

// The rows the measured import of CsvOf(n) stores with its five main
// columns mapped (the address records alone: no group column is mapped),
// for sqlite3's .import: the five fields, every other field as a new
// record has it.
std::string MainRowsOf(int n) {
  static std::map<int, std::string> made;
  std::string& path = made[n];
  if (!path.empty()) return path;
  path = *g_dir / ("main" + std::to_string(n) + "-clients.csv");
  std::ofstream clients(path, std::ios::binary);
  for (int i = 1; i <= n; ++i) {
    Line l = LineOf(i);
    clients << i << "," << Quoted(l.name) << "," << Quoted(l.company) << "," << Quoted(l.fax) << ","
            << Quoted(l.email) << "," << Quoted(l.destination) << ",,,,,,,,,,,,,,,,,,,,,,,0,0\r\n";
  }
  return path;
}

// One finished child process.
struct ChildRun {
  bool ok = false;
  double seconds = 0;  // wall, fork to exit
  double cpu = 0;      // user + system
  double peakMiB = 0;
};

// Runs argv (PATH searched) with standard output to stdoutPath (or
// /dev/null) and waits for it.
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& stdoutPath = "/dev/null") {
  ChildRun run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) dup2(out, 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return run;
}

// The machine's load over the last minute, as /proc/loadavg gives it.
double Load() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// The figures of one benchmark at one size: medians of its runs, and the
// load read before each pair of runs.
struct Figure {
  double seconds = 0, cpu = 0, peakMiB = 0, load = 0;
  int runs = 0;
};
std::map<std::string, std::map<int, Figure>>& Figures() {
  static std::map<std::string, std::map<int, Figure>> figures;
  return figures;
}

int g_rounds = 5;

// How a run of a benchmark is made: its argv, where its standard output
// goes, a scratch file removed after it, and work done before it that is
// not timed (a fresh copy of a book).
using Make = std::function<void(int n, std::vector<std::string>* argv, std::string* out, std::string* scratch)>;
// One measured run at size n; *why says what went wrong when it failed.
using Side = std::function<ChildRun(int n, std::string* why)>;

// A side that runs a process made by make, timed from fork to exit.
Side Process(Make make) {
  return [make](int n, std::string* why) {
    std::vector<std::string> argv;
    std::string out = "/dev/null", scratch;
    make(n, &argv, &out, &scratch);
    ChildRun run = RunChild(argv, out);
    if (!scratch.empty()) std::remove(scratch.c_str());
    if (!run.ok) *why = argv[0] + " " + (argv.size() > 2 ? argv[2] : std::string()) + " failed";
    return run;
  };
}

// Runs ours and the anchor in turn, g_rounds times each (A B, then B A, so
// neither always runs on the other's warm cache), and keeps each one's
// medians under its name.
bool Interleave(int n, const char* ours, const Side& runOurs, const char* anchor, const Side& runAnchor,
                std::string* why) {
  std::vector<double> seconds[2], cpus[2], loads;
  double peak[2] = {0, 0};
  const Side* sides[2] = {&runOurs, &runAnchor};
  for (int round = 0; round < g_rounds; ++round) {
    loads.push_back(Load());
    for (int k = 0; k < 2; ++k) {
      int which = round % 2 ? 1 - k : k;
      ChildRun run = (*sides[which])(n, why);
      if (!run.ok) return false;
      seconds[which].push_back(run.seconds);
      cpus[which].push_back(run.cpu);
      peak[which] = std::max(peak[which], run.peakMiB);
    }
  }
  const char* names[2] = {ours, anchor};
  for (int which = 0; which < 2; ++which)
    Figures()[names[which]][n] = {mvnbench::Median(seconds[which]), mvnbench::Median(cpus[which]), peak[which],
                                  mvnbench::Median(loads), g_rounds};
  return true;
}

// Reports a figure kept by Interleave as the benchmark's time.
void Report(benchmark::State& state, const char* name) {
  const int n = static_cast<int>(state.range(0));
  auto it = Figures()[name].find(n);
  for (auto _ : state) {
    if (it == Figures()[name].end()) {
      state.SkipWithError("not measured (its pair did not run)");
      return;
    }
    state.SetIterationTime(it->second.seconds);
  }
  if (it == Figures()[name].end()) return;
  state.counters["cpu_s"] = it->second.cpu;
  state.counters["peak_MiB"] = it->second.peakMiB;
  state.counters["load"] = it->second.load;
  state.counters["runs"] = it->second.runs;
  state.SetItemsProcessed(state.iterations() * n);
}

// Measures the pair at the benchmark's size and reports ours.
void MeasurePair(benchmark::State& state, const char* ours, const Side& runOurs, const char* anchor,
                 const Side& runAnchor) {
  const int n = static_cast<int>(state.range(0));
  std::string why;
  if (!Interleave(n, ours, runOurs, anchor, runAnchor, &why)) {
    for (auto _ : state) state.SkipWithError(why.c_str());
    return;
  }
  Report(state, ours);
}

int g_run = 0;
std::string FreshName(const std::string& stem) { return *g_dir / (stem + std::to_string(++g_run)); }

// The five main columns of the export (2 to 6), in file order, as the
// import's field list names them.
const char* const kMainColumns[] = {"ATTENTION", "COMPANY", "FAXNUM", "EMAIL", "PREFERREDDESTINATION"};

mvn::client::ImportSession MapAll(Dictionary& d, const std::string& file) {
  mvn::client::ImportColumns columns;
  columns.ReadTitles(d, file);
  const auto& fields = mvn::client::ImportFieldList();
  for (size_t i = 0; i < columns.Rows().size(); ++i) {
    const std::string& title = columns.Rows()[i].title;
    if (title.rfind("GROUP", 0) == 0)
      mvnbench::MustDo(columns.MapGroup(static_cast<int>(i), nullptr), "mapping " + title);
    else if (std::find(fields.begin(), fields.end(), title) != fields.end())
      mvnbench::MustDo(columns.Map(static_cast<int>(i), title, nullptr), "mapping " + title);
  }
  mvn::client::ImportSession s;
  s.fileName = file;
  s.map = columns.Compile(false, "");
  return s;
}

// The progress of a run with nobody watching: like a progress window it
// keeps nothing of the updates (the framework's fallback services record
// every one for the tests, which would grow with the file).
class QuietServices : public mvn::framework::ScriptedServices {
 public:
  std::unique_ptr<mvn::framework::Progress> OpenProgress(const mvn::framework::ProgressRequest&) override {
    return std::make_unique<QuietProgress>();
  }

 private:
  class QuietProgress : public mvn::framework::Progress {
   public:
    void SetTotal(int64_t) override {}
    bool Update(int64_t) override { return true; }
    bool Cancelled() const override { return false; }
  };
};

// The children: "--child import <csv> <book> <n>" and
// "--child export <book> <csv> <n>"; exit 0 when all n records went.
int Child(const std::string& what, const std::string& a, const std::string& b, int n) {
  QuietServices quiet;
  mvn::framework::ScopedServices services(&quiet);
  Dictionary d;
  if (what == "import") {
    mvnbench::MustDo(d.SetAddressBookFiles(b, ""), "opening the book");
    d.OpenAddressBook();
    auto s = MapAll(d, a);
    auto r = mvn::client::ImportTxtToKDF2(d, s);
    d.CloseAll();
    if (r.records == n && r.status == mvn::client::ExchangeResult::Finished) return 0;
    std::fprintf(stderr, "import: %s\n", r.text.c_str());
    return 1;
  }
  if (what == "members" || what == "deletegroup") {
    mvnbench::MustDo(d.SetAddressBookFiles(a, ""), "opening the book");
    if (d.OpenAddressBook() != 0) return 1;
    if (what == "members") {
      mvn::client::LoadGroupMembers(d, b, mvn::client::SortContact);
      int got = d.Queues().g_relatedClientsQ.Records();
      d.CloseAll();
      if (got == n) return 0;
      std::fprintf(stderr, "members: %d of %d\n", got, n);
      return 1;
    }
    auto& g = d.File("MVdefaults");
    g.Buffer().Clear();
    g.Buffer().Set("GroupID", b);
    int e = g.TryFetch("MVd:KeyGroupID");
    if (!e) e = d.Relation("MVdefaults").Delete();
    d.CloseAll();
    if (e) std::fprintf(stderr, "deletegroup: %d\n", e);
    return e ? 1 : 0;
  }
  mvnbench::MustDo(d.SetAddressBookFiles(a, ""), "opening the book");
  d.OpenAddressBook();
  d.File("MVCB").SetName(b);
  auto r = mvn::client::ExportKDFToTxt(d);
  d.CloseAll();
  if (r.records == n && r.status == mvn::client::ExchangeResult::Finished) return 0;
  std::fprintf(stderr, "export: %s\n", r.text.c_str());
  return 1;
}

// An empty address book as the client creates it (all tables and indexes).
const std::string& EmptyBook() {
  static std::string path;
  if (path.empty()) {
    path = *g_dir / "empty";
    Dictionary d;
    mvnbench::MustDo(d.SetAddressBookFiles(path, ""), "opening the book");
    d.OpenAddressBook();
    d.CloseAll();
    path += ".KDF";
  }
  return path;
}

// A fresh copy of the empty book: both imports start from one, so neither
// pays for making the tables.
void CopyEmptyBook(const std::string& to) {
  std::ifstream in(EmptyBook(), std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}

std::vector<std::string> AnchorImport(int n, const std::string& db) {
  AnchorRows rows = AnchorRowsOf(n);
  CopyEmptyBook(db);
  return {"sqlite3", db, ".import --csv " + rows.clients + " MVClients",
          ".import --csv " + rows.members + " MVGroupClient", ".import --csv " + rows.groups + " MVdefaults"};
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, got);
  pclose(p);
  return out;
}

// A digest of every table of a book, row by row in stored order.
std::string TablesDigest(const std::string& db) {
  std::string digest;
  for (const char* table : {"MVClients", "MVGroupClient", "MVdefaults", "sqlite_sequence"})
    digest += Output("sqlite3 -csv '" + db + "' 'SELECT * FROM \"" + table + "\" ORDER BY rowid' | md5sum");
  return digest;
}

// The book of n records that the export reads: our import of CsvOf(n),
// checked once against the anchor's import of the same rows.
std::string BookOf(int n) {
  static std::map<int, std::string> books;
  auto& path = books[n];
  if (!path.empty()) return path;
  path = *g_dir / ("book" + std::to_string(n));
  CopyEmptyBook(path + ".KDF");
  ChildRun ours = RunChild({g_self, "--child", "import", CsvOf(n), path, std::to_string(n)});
  path += ".KDF";
  std::string anchor = *g_dir / ("anchorbook" + std::to_string(n) + ".db");
  ChildRun theirs = RunChild(AnchorImport(n, anchor));
  if (!ours.ok || !theirs.ok || TablesDigest(path) != TablesDigest(anchor)) {
    std::fprintf(stderr, "*** the books of %d rows differ: the anchor does not import the same rows ***\n", n);
    std::exit(1);
  }
  return path;
}

// The measured import's anchor: sqlite3 .import of the rows that the import
// with the five main columns mapped stores, into a copy of the empty book.
std::vector<std::string> MainAnchorImport(int n, const std::string& db) {
  const std::string rows = MainRowsOf(n);
  CopyEmptyBook(db);
  return {"sqlite3", db, ".import --csv " + rows + " MVClients"};
}

// The tables of the anchor's book of n lines, made once: every import
// through the program must leave the same.
const std::string& MainAnchorDigest(int n) {
  static std::map<int, std::string> digests;
  std::string& digest = digests[n];
  if (!digest.empty()) return digest;
  const std::string db = *g_dir / ("mainanchor" + std::to_string(n) + ".db");
  if (!RunChild(MainAnchorImport(n, db)).ok) {
    std::fprintf(stderr, "*** sqlite3 could not import the rows of %d lines ***\n", n);
    std::exit(1);
  }
  digest = TablesDigest(db);
  std::remove(db.c_str());
  return digest;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
double CpuNow() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
// A line of /proc/self/status ("VmHWM:"), in KiB.
double StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
  return 0;
}

// The list of an import options window by its use name.
QAbstractItemView* ListOf(QWidget* window, const char* useName) {
  QWidget* w = window->findChild<QWidget*>(useName);
  auto* view = qobject_cast<QAbstractItemView*>(w);
  return view || !w ? view : w->findChild<QAbstractItemView*>();
}
void ClickRowOf(QAbstractItemView* view, int row) {
  QPoint at;
  mvntest::dashpost::Driver::WaitUntil([&] { return !(at = mvntest::dashpost::RowPoint(view, row)).isNull(); },
                                       std::chrono::seconds(10));
  ASSERT_FALSE(at.isNull()) << "row " << row << " is not shown";
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// One import of CsvOf(n) through the real program, as a person makes it:
// File > Import File, the file named in the dialog, the five main columns
// mapped with the window's Map button (a column, then its field), Start
// import. Timed from the click on Start import until the program shows
// the import's closing message; the CPU time is the program's over the same
// span, the peak its resident peak. The message must say that all n lines
// were added, and the book's tables must be the anchor's.
ChildRun ImportThroughDashpost(int n, std::string* why) {
  using mvntest::dashpost::Driver;
  ChildRun run;
  mvntest::dashpost::Machine m;
  CopyEmptyBook((m.Dir() / "book.KDF").string());
  const std::string csv = CsvOf(n);
  const std::filesystem::path done = m.Dir() / "done";
  mvntest::dashpost::RunOptions options;
  options.deadline = std::chrono::minutes(30);
  auto out = mvntest::dashpost::Run(
      m, {},
      [&](Driver& d) {
        mvntest::AcceptWhenUp<QFileDialog>(
            "the file dialog",
            [&](QFileDialog* files) {
              auto* name = files->findChild<QLineEdit*>("fileNameEdit");
              ASSERT_NE(name, nullptr);
              name->setText(QString::fromStdString(csv));
            },
            std::chrono::seconds(60));
        Driver::When(
            "ImportTxtToKDF2option",
            [&](QWidget* w) {
              QAbstractItemView* columns = ListOf(w, "?List_csv");
              QAbstractItemView* fields = ListOf(w, "?List_kdf");
              ASSERT_TRUE(columns && fields) << "the window's lists are missing";
              // Column 2 to 6 of the file (rows 1 to 5 of the column list)
              // to the first five address fields, in the same order.
              for (int i = 0; i < 5; ++i) {
                ClickRowOf(columns, i + 1);
                ClickRowOf(fields, i);
                Driver::Click(w, "?Button_Add");
                QApplication::processEvents();
              }
              for (int i = 0; i < 5; ++i) {
                QString shown = columns->model()->index(i + 1, 1).data().toString().trimmed();
                ASSERT_EQ(shown.toStdString(), kMainColumns[i]) << "the column list shows another mapping";
              }
              const double t0 = Now(), c0 = CpuNow();
              Driver::When(
                  "QMessageBox",
                  [t0, c0, done](QWidget* box) {
                    const double t1 = Now(), c1 = CpuNow();
                    auto* message = qobject_cast<QMessageBox*>(box);
                    std::ofstream(done) << (t1 - t0) << " " << (c1 - c0) << " " << StatusKiB("VmHWM:") << "\n"
                                        << (message ? message->text().toStdString() : std::string());
                    QTest::keyClick(box, Qt::Key_Return);
                  },
                  std::chrono::minutes(30));
              Driver::Click(w, "?Close");
            },
            std::chrono::seconds(60));
        d.ChooseMenu({"&File", "Import File"});
        Driver::WaitUntil([&] { return std::filesystem::exists(done) && !Driver::TopWindow("QMessageBox"); },
                          std::chrono::minutes(30));
        d.Main().Close();
      },
      options);
  std::ifstream in(done);
  std::string text;
  if (out.exitCode != 0 || !(in >> run.seconds >> run.cpu >> run.peakMiB)) {
    *why = "the import through the program did not finish: exit " + std::to_string(out.exitCode) + "\n" + out.output;
    return run;
  }
  run.peakMiB /= 1024.0;
  in.ignore(1);
  std::getline(in, text, '\0');
  const std::string expected =
      "Import finished: " + std::to_string(n) + " records added, 0 already in the address book, 0 lines skipped.";
  if (text != expected) {
    *why = "the program said \"" + text + "\", not \"" + expected + "\"";
    return run;
  }
  if (TablesDigest((m.Dir() / "book.KDF").string()) != MainAnchorDigest(n)) {
    *why = "the imported book's tables differ from the anchor's";
    return run;
  }
  run.ok = true;
  return run;
}

void BM_Import(benchmark::State& state) {
  MainAnchorDigest(static_cast<int>(state.range(0)));
  MeasurePair(state, "BM_Import", ImportThroughDashpost, "BM_SqliteImport",
              Process([](int n, std::vector<std::string>* argv, std::string*, std::string* scratch) {
                *scratch = FreshName("anchor") + ".db";
                *argv = MainAnchorImport(n, *scratch);
              }));
}
void BM_SqliteImport(benchmark::State& state) { Report(state, "BM_SqliteImport"); }

// Every address record with its first 20 memberships, in stored order.
void BM_Export(benchmark::State& state) {
  MeasurePair(
      state, "BM_Export",
      Process([](int n, std::vector<std::string>* argv, std::string*, std::string*) {
        *argv = {g_self, "--child", "export", BookOf(n), *g_dir / "out.csv", std::to_string(n)};
      }),
      "BM_SqliteExport",
      Process([](int n, std::vector<std::string>* argv, std::string* out, std::string*) {
        *argv = {"sqlite3", "-csv", BookOf(n),
                 "SELECT c.*, (SELECT group_concat(GroupID) FROM (SELECT GroupID FROM \"MVGroupClient\" m "
                 "WHERE m.FK_MVClientID = c.PK_MVClientID ORDER BY m.rowid LIMIT 20)) FROM \"MVClients\" c "
                 "ORDER BY c.rowid"};
        *out = *g_dir / "anchor-out.csv";
      }));
}
void BM_SqliteExport(benchmark::State& state) { Report(state, "BM_SqliteExport"); }

// "Group 50" (a tenth of the book's records) read whole into the member
// queue (LoadGroupMembers: each member with its record, sorted), against
// sqlite3 reading the same members with their records in name order. The
// group window reads a page at a time instead (bench_groupsetup).
void BM_GroupMembers(benchmark::State& state) {
  MeasurePair(
      state, "BM_GroupMembers",
      Process([](int n, std::vector<std::string>* argv, std::string*, std::string*) {
        *argv = {g_self, "--child", "members", BookOf(n), "Group 50", std::to_string(n / 10)};
      }),
      "BM_SqliteGroupMembers",
      Process([](int n, std::vector<std::string>* argv, std::string* out, std::string*) {
        *argv = {"sqlite3", BookOf(n),
                 "SELECT c.ClientID, c.Company, c.PreferredDestination, c.PK_MVClientID FROM \"MVGroupClient\" m "
                 "JOIN \"MVClients\" c ON c.PK_MVClientID = m.FK_MVClientID WHERE m.GroupID = 'Group 50' "
                 "ORDER BY c.ClientID COLLATE NOCASE, m.rowid"};
        *out = *g_dir / "anchor-members.txt";
      }));
}
void BM_SqliteGroupMembers(benchmark::State& state) { Report(state, "BM_SqliteGroupMembers"); }

// Deleting "Group 50" with its memberships, each run on a fresh copy
// of the book (the copy is not timed), against sqlite3 deleting the same
// rows in one transaction.
void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}
void BM_DeleteGroup(benchmark::State& state) {
  MeasurePair(
      state, "BM_DeleteGroup",
      Process([](int n, std::vector<std::string>* argv, std::string*, std::string* scratch) {
        std::string book = FreshName("delete");
        *scratch = book + ".KDF";
        CopyFile(BookOf(n), *scratch);
        *argv = {g_self, "--child", "deletegroup", *scratch, "Group 50", std::to_string(n / 10)};
      }),
      "BM_SqliteDeleteGroup",
      Process([](int n, std::vector<std::string>* argv, std::string*, std::string* scratch) {
        *scratch = FreshName("anchordelete") + ".db";
        CopyFile(BookOf(n), *scratch);
        *argv = {"sqlite3", *scratch,
                 "BEGIN; DELETE FROM \"MVGroupClient\" WHERE GroupID = 'Group 50'; "
                 "DELETE FROM \"MVdefaults\" WHERE GroupID = 'Group 50'; COMMIT;"};
      }));
}
void BM_SqliteDeleteGroup(benchmark::State& state) { Report(state, "BM_SqliteDeleteGroup"); }

// Each figure is made by Interleave: one iteration reports it.
#define FIGURE ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
// Book sizes: the imported and exported lines; for the group, the book
// whose "Group 50" has a tenth of them as members.
BENCHMARK(BM_Import)->Arg(10000)->Arg(100000)->Arg(1000000) FIGURE;
BENCHMARK(BM_SqliteImport)->Arg(10000)->Arg(100000)->Arg(1000000) FIGURE;
BENCHMARK(BM_Export)->Arg(10000)->Arg(100000)->Arg(1000000) FIGURE;
BENCHMARK(BM_SqliteExport)->Arg(10000)->Arg(100000)->Arg(1000000) FIGURE;
BENCHMARK(BM_GroupMembers)->Arg(10000)->Arg(1000000) FIGURE;
BENCHMARK(BM_SqliteGroupMembers)->Arg(10000)->Arg(1000000) FIGURE;
BENCHMARK(BM_DeleteGroup)->Arg(10000)->Arg(1000000) FIGURE;
BENCHMARK(BM_SqliteDeleteGroup)->Arg(10000)->Arg(1000000) FIGURE;

// Ours / anchor at a size, "-" when either is missing.
bool Ratio(const char* ours, const char* anchor, int n, double* wall, double* cpu, const Figure** f) {
  auto& o = Figures()[ours];
  auto& a = Figures()[anchor];
  auto io = o.find(n), ia = a.find(n);
  if (io == o.end() || ia == a.end() || ia->second.seconds <= 0 || ia->second.cpu <= 0) return false;
  *wall = io->second.seconds / ia->second.seconds;
  *cpu = io->second.cpu / ia->second.cpu;
  *f = &io->second;
  return true;
}

// Every goal, checked on this run's figures: "met" or "MISSED" with the
// figure and the load it was measured at.
void PrintGoals() {
  std::printf("\n--- goals (medians of interleaved runs; load = 1-minute load average) ---\n");
  int missed = 0, checked = 0;
  auto verdict = [&](bool ok) {
    ++checked;
    missed += !ok;
    return ok ? "met" : "MISSED";
  };
  struct PairGoal {
    const char *ours, *anchor, *what;
    double limit;
  };
  for (const PairGoal& g : {PairGoal{"BM_Import", "BM_SqliteImport", "import within 1.3x sqlite3 .import", 1.3},
                            PairGoal{"BM_DeleteGroup", "BM_SqliteDeleteGroup", "group delete within 2x one DELETE", 2.0}}) {
    for (const auto& [n, fig] : Figures()[g.ours]) {
      double wall = 0, cpu = 0;
      const Figure* f = nullptr;
      if (!Ratio(g.ours, g.anchor, n, &wall, &cpu, &f)) continue;
      bool ok = wall <= g.limit && cpu <= g.limit;
      std::printf("%-6s %-36s book %-8d %.3f s, wall x%.2f, CPU x%.2f  (load %.1f, %d runs each)\n", verdict(ok),
                  g.what, n, f->seconds, wall, cpu, f->load, f->runs);
    }
  }
  // The import grows linearly and its memory stays flat from 100,000
  // lines to 1,000,000.
  auto& imports = Figures()["BM_Import"];
  if (imports.count(100000) && imports.count(1000000)) {
    const Figure &a = imports[100000], &b = imports[1000000];
    // In wall and in CPU time: a load that fell between the two sizes
    // would flatter the wall time's growth.
    double k = std::log(b.seconds / a.seconds) / std::log(10.0);
    double kCpu = std::log(b.cpu / a.cpu) / std::log(10.0);
    bool linear = k <= 1.1 && kCpu <= 1.1;
    std::printf("%-6s %-36s n^%.2f wall, n^%.2f CPU (%.2f s -> %.2f s, CPU %.2f s -> %.2f s; load %.1f / %.1f)\n",
                verdict(linear), "import linear 100k -> 1M", k, kCpu, a.seconds, b.seconds, a.cpu, b.cpu, a.load,
                b.load);
    bool flat = b.peakMiB <= a.peakMiB * mvnbench::kFlatLimit;
    std::printf("%-6s %-36s %.1f MiB -> %.1f MiB\n", verdict(flat), "import memory flat 100k -> 1M", a.peakMiB,
                b.peakMiB);
  }
  if (missed)
    std::printf("\n*** %d of %d GOAL(S) MISSED ***\n", missed, checked);
  else
    std::printf(checked ? "\nevery goal measured (%d) was met\n" : "\nno goal was measured in this run\n", checked);
}

}  // namespace

int main(int argc, char** argv) {
  mvntest::TestRoot root;
  if (argc == 6 && std::string(argv[1]) == "--child") return Child(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  g_self = argv[0];
  mvntest::TempDir dir;
  g_dir = &dir;
  // "--rounds N": runs of each side per size (at least 5 count as a
  // figure for the goals; fewer serve a quick look).
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") {
      g_rounds = std::max(1, std::atoi(argv[i + 1]));
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  mvnbench::Pair("BM_Import", "BM_SqliteImport");
  mvnbench::Pair("BM_Export", "BM_SqliteExport");
  mvnbench::Pair("BM_GroupMembers", "BM_SqliteGroupMembers");
  mvnbench::Pair("BM_DeleteGroup", "BM_SqliteDeleteGroup");
  int rc = mvnbench::RunAndCheck(&argc, argv);
  PrintGoals();
  return rc;
}
