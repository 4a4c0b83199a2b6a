#pragma once
// Shared pieces of the benchmarks: clocks and statistics, the result rows the
// table is made of, fresh stores, generated applications, and one client's
// filing through its own two query objects, statement for statement as the
// windows run it.

#include "kit/scratchstore.h"
#include "store/queryobject.h"
#include "store/store.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <utility>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for every process of the machine,
// so a driver and its workers can compare their stamps.
std::int64_t nowNs();
double seconds(std::int64_t ns);

struct Summary {
  std::size_t count = 0;
  double median = 0;
  double p99 = 0;
  double mean = 0;
  double min = 0;
  double max = 0;
};
// Nearest-rank percentiles of the samples (any unit).
Summary summarise(std::vector<double> samples);

// One line of the final table, written to stdout as
//   ROW|benchmark|figure|value|target|verdict
// (scripts/bench.sh collects them). Details go to stderr.
void row(const QString &benchmark, const QString &figure, const QString &value, const QString &target = QString(),
         const QString &verdict = QString());
QString verdict(bool met);
// The verdict of a target of time or speed: what verdict() says, unless other
// work was running when the benchmark started, which would have taken its
// share of the two cores: then "not judged: load x.xx, ...". Other work was
// running when the load average was kBusyLoad or more, or when the cores
// were busy for kBusyLoad or more in the second before the benchmark began
// (the load average trails a job that has just started by a minute).
QString timedVerdict(bool met);
// The machine's load average over the last minute when the benchmarks
// started: KG_BENCH_LOAD, which scripts/bench.sh takes before it builds
// anything, or /proc/loadavg at this program's first call.
double startLoad();
// The cores kept busy in the second before this program's first call
// (/proc/stat), by anything but the benchmark, which has not begun.
double busyCoresAtStart();
constexpr double kBusyLoad = 0.5;
// Both, as the benchmark's first row.
void reportLoad(const QString &benchmark);

// The machine's busy and total time so far, in clock ticks of all cores
// (the first line of /proc/stat).
std::pair<std::int64_t, std::int64_t> machineTicks();
QString number(double value, int decimals = 1);

// A fresh registration store with the reference rows (kit/scratchstore.h):
// an SQLite file in folder, or a new database on the PostgreSQL server at
// serverUrl (postgres://user:password@host:port/database), dropped again by
// the destructor. Its location().setting() is the client's setting.
using Store = ScratchStore;
Store sqliteStore(const QString &folder, const QString &name = QStringLiteral("store.db"));
Store postgresStore(const QString &serverUrl);

// Applications of generated children. identity(i) is a distinct 18-byte
// number for every i below 889,000,000 (region, birth date 2019-05-01, a
// running number, check digit): the sex digit is odd for odd i.
QString identity(qint64 i);
// The twenty columns of a complete application for the child, in the
// kindergarten's catchment (a street and community that offer it).
QVariantMap application(const QString &number, const QString &kindergarten);

// One client: the main window's two query objects on their own connections.
class Client {
public:
  enum class Outcome { Filed, QuotaFull, QuotaFullAtAppend, Duplicate, DuplicateAtAppend, Failed };
  static const char *name(Outcome outcome);

  explicit Client(const StoreLocation &store);
  // The start-up gate's statements and the group count of the form's
  // community step: both objects connected, serverDate read.
  void start(const QString &community);
  // One submission from 申请填报 to the lookup that shows it: the lookup,
  // the quota count, the duplicate check, the guarded append with its
  // re-run, and the final lookup. Store errors come back as Failed with
  // the message in error.
  // Moments of the last file() (bench::nowNs(), 0 when not reached): the
  // third Yes (the duplicate check follows), the append sent, its answer.
  std::int64_t thirdYes = 0;
  std::int64_t appendSent = 0;
  std::int64_t appendAnswered = 0;
  Outcome file(const QString &number, const QString &kindergarten, QString *error = nullptr);

  QueryObject ADOTab;
  QueryObject BDOTab;
  QDateTime serverDate;

private:
  void lookup(const QString &number);
};

// Peak and current resident memory of this process in KiB (VmHWM, VmRSS of
// /proc/self/status); -1 when unknown.
long peakResidentKiB();
long residentKiB();

// QT_QPA_PLATFORM=offscreen on a 1920 x 1080 screen at 96 dpi, unless the
// caller set a platform.
void useOffscreenScreen();

} // namespace bench
