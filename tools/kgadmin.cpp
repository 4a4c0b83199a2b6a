// kgadmin: sets up and looks after a registration store.
//
//   kgadmin init [STORE] [--force]       tables and reference rows
//   kgadmin open-filing [STORE]          filing switch on
//   kgadmin close-filing [STORE]         filing switch off
//   kgadmin set-version [STORE] TEXT     the client version the store requires
//   kgadmin set-clock [STORE] "yyyy-MM-dd HH:mm:ss" | now
//                                        what getdate() answers (SQLite only)
//   kgadmin create-login [STORE] USER PASSWORD
//                                        a PostgreSQL login for the client
//   kgadmin print-mssql-login-script USER PASSWORD
//   kgadmin print-schema sqlite|postgres|mssql
//   kgadmin status [STORE]
//   kgadmin fill STORE [--watch]         places taken and left in the twelve kindergartens
//   kgadmin upgrade STORE                recording time and correction record for an older store
//   kgadmin export STORE FILE.xlsx|FILE.csv [--kindergarten NAME] [--replace] [--raw]
//   kgadmin print STORE NUMBER FILE.pdf  one application on A4
//   kgadmin correct STORE NUMBER COLUMN VALUE --reason TEXT
//   kgadmin withdraw STORE NUMBER --reason TEXT
//   kgadmin history STORE [NUMBER]       the corrections and removals on record
//   kgadmin backup STORE FILE            a consistent copy while clients file
//   kgadmin restore STORE FILE [--force]
//
// STORE is written as the client's setting: sqlite:<file>,
// postgres://user:password@host:port/database, mssql:<host> or
// odbc:<connection string>. Left out, it is the store a client built
// alongside uses: $KG_STORE, the build's setting, or else the embedded store
// in the user's data folder, whose folder init creates. Exit status: 0 done,
// 1 the store failed or refused, 2 bad arguments.

#include "tools/admin.h"

#include "platform/console.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>

#include <memory>

using namespace admin;

namespace {

const char *const kUsage =
    "usage:\n"
    "  kgadmin init [STORE] [--force]\n"
    "  kgadmin open-filing [STORE]\n"
    "  kgadmin close-filing [STORE]\n"
    "  kgadmin set-version [STORE] TEXT\n"
    "  kgadmin set-clock [STORE] \"yyyy-MM-dd HH:mm:ss\"|now\n"
    "  kgadmin create-login [STORE] USER PASSWORD\n"
    "  kgadmin print-mssql-login-script USER PASSWORD\n"
    "  kgadmin print-schema sqlite|postgres|mssql\n"
    "  kgadmin status [STORE]\n"
    "  kgadmin fill STORE [--watch]\n"
    "  kgadmin upgrade STORE\n"
    "  kgadmin export STORE FILE.xlsx|FILE.csv [--kindergarten NAME] [--replace] [--raw]\n"
    "  kgadmin print STORE NUMBER FILE.pdf\n"
    "  kgadmin correct STORE NUMBER COLUMN VALUE --reason TEXT\n"
    "  kgadmin withdraw STORE NUMBER --reason TEXT\n"
    "  kgadmin history STORE [NUMBER]\n"
    "  kgadmin backup STORE FILE\n"
    "  kgadmin restore STORE FILE [--force]\n"
    "STORE: sqlite:<file> | postgres://user:password@host:port/database | mssql:<host> | odbc:<connection string>\n"
    "Without STORE (where it is in brackets): the client's store ($KG_STORE, the build's setting, or the embedded "
    "store in the user's data folder)\n";

// The commands whose first argument is the store, with their number of
// arguments (the command included, --force not counted).
const QHash<QString, int> kStoreCommands = {{QStringLiteral("init"), 2},         {QStringLiteral("open-filing"), 2},
                                            {QStringLiteral("close-filing"), 2}, {QStringLiteral("set-version"), 3},
                                            {QStringLiteral("set-clock"), 3},    {QStringLiteral("create-login"), 4},
                                            {QStringLiteral("status"), 2}};

// The command line with the client's store put in where it was left out.
QStringList withStore(QStringList args) {
  const auto count = kStoreCommands.constFind(args.first());
  if (count == kStoreCommands.constEnd())
    return args;
  const qsizetype given =
      args.size() - (args.first() == QLatin1String("init") ? args.count(QStringLiteral("--force")) : 0);
  if (given == *count - 1)
    args.insert(1, StoreLocation::client().setting());
  return args;
}

int run(QStringList args) {
  if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
    out() << kUsage;
    return args.isEmpty() ? kBadArguments : kDone;
  }
  args = withStore(args);
  const QString command = args.first();
  if (command == QLatin1String("init"))
    return init(args);
  if (command == QLatin1String("open-filing"))
    return setFiling(args, true);
  if (command == QLatin1String("close-filing"))
    return setFiling(args, false);
  if (command == QLatin1String("set-version"))
    return setVersion(args);
  if (command == QLatin1String("set-clock"))
    return setClock(args);
  if (command == QLatin1String("create-login"))
    return createLogin(args);
  if (command == QLatin1String("print-mssql-login-script"))
    return printMssqlLoginScript(args);
  if (command == QLatin1String("print-schema"))
    return printSchema(args);
  if (command == QLatin1String("status"))
    return status(args);
  if (command == QLatin1String("fill"))
    return fill(args);
  if (command == QLatin1String("upgrade"))
    return upgrade(args);
  if (command == QLatin1String("export"))
    return exportApplications(args);
  if (command == QLatin1String("print"))
    return printApplication(args);
  if (command == QLatin1String("correct"))
    return correct(args);
  if (command == QLatin1String("withdraw"))
    return withdraw(args);
  if (command == QLatin1String("history"))
    return history(args);
  if (command == QLatin1String("backup"))
    return backup(args);
  if (command == QLatin1String("restore"))
    return restore(args);
  throw UsageError{QStringLiteral("unknown command \"%1\"").arg(command)};
}

} // namespace

// The printout's application runs without a session of its own; Qt's
// remark about the missing runtime folder is no news to the administrator.
QtMessageHandler standardHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
    return;
  standardHandler(type, context, message);
}

int main(int argc, char *argv[]) {
  // The printout draws text, which needs the fonts of a GUI application; it
  // draws into a file, never on a screen.
  const bool drawing = argc > 1 && qstrcmp(argv[1], "print") == 0;
  std::unique_ptr<QCoreApplication> app;
  if (drawing) {
    console::prepareDrawing();
    standardHandler = qInstallMessageHandler(quietHandler);
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QStringList args = app->arguments();
  args.removeFirst();
  int code = kDone;
  try {
    code = run(args);
  } catch (const UsageError &error) {
    err() << "kgadmin: " << error.message << "\n" << kUsage;
    code = kBadArguments;
  } catch (const StoreError &error) {
    err() << "kgadmin: " << error.message() << "\n";
    code = kStoreFailed;
  }
  out().flush();
  err().flush();
  return code;
}
