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

#include "form/catchment.h"
#include "platform/console.h"
#include "store/records.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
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

QString quoted(const QString &text) {
  QString value = text;
  value.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// A login name that needs no quoting anywhere.
void checkLoginName(const QString &user) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
  if (!plain.match(user).hasMatch())
    throw UsageError{
        QStringLiteral("login name \"%1\": use letters, digits and _ only, starting with a letter or _").arg(user)};
}

void checkPassword(const QString &password) {
  if (password.isEmpty())
    throw UsageError{QStringLiteral("the password must not be empty")};
}

int init(const QStringList &args) {
  QStringList rest = args;
  const bool force = rest.removeAll(QStringLiteral("--force")) > 0;
  expectStoreArguments(rest, 2);
  const StoreLocation location = storeArgument(rest, 1);
  // The user's data folder may not hold the embedded store's folder yet.
  if (location.backend == StoreLocation::Backend::SQLite && location.file == StoreLocation::embeddedFile())
    QDir().mkpath(QFileInfo(location.file).absolutePath());
  Store store(location, true);
  store.takeTurn();
  const bool replacing = schema::hasTables(store.db());
  if (replacing && !force) {
    err() << "init: " << location.describe()
          << " already holds registration tables; nothing changed. Use --force to replace them "
             "(a copy of the stored applications is written first).\n";
    return kStoreFailed;
  }
  // The applications a forced init would wipe out are copied first; without
  // a copy nothing is replaced.
  const int stored = replacing && store.db().record(QStringLiteral("lz_yjxxk")).count() > 0
                         ? store.value(QStringLiteral("select count(*) from lz_yjxxk")).toInt()
                         : 0;
  QString copy;
  if (stored > 0) {
    try {
      copy = safetyCopy(store);
    } catch (const StoreError &error) {
      err() << "init: nothing changed (" << stored << " application(s) stored): " << error.message() << "\n";
      return kStoreFailed;
    }
  }
  try {
    schema::create(store.db(), force);
  } catch (const StoreError &error) {
    err() << "init: nothing changed: " << error.message() << "\n";
    if (!copy.isEmpty())
      err() << "init: the copy written first is " << copy << "\n";
    return kStoreFailed;
  }
  if (!copy.isEmpty())
    out() << "init: the " << stored << " stored application(s) were copied to " << copy << "\n";
  out() << "init: created lz_kttb, lz_yjxxk, lz_xzcz and lz_yeyme in " << location.describe()
        << " (filing open, version " << schema::kReferenceVersion << ", " << schema::communities().size()
        << " communities, the capacities of " << quota::table().size() << " kindergartens)\n";
  return kDone;
}

int setFiling(const QStringList &args, bool open) {
  expectStoreArguments(args, 2);
  Store store(storeArgument(args, 1));
  store.requireTables();
  const QVariant value(open);
  if (store.run(QStringLiteral("select count(*) from lz_kttb")).first().first().toInt() == 0)
    store.run(QStringLiteral("insert into lz_kttb (幼儿园填报) values (?)"), {value});
  else
    store.run(QStringLiteral("update lz_kttb set 幼儿园填报 = ?"), {value});
  out() << args.at(0) << ": filing is now " << (open ? "open" : "closed") << "\n";
  return kDone;
}

int setVersion(const QStringList &args) {
  expectStoreArguments(args, 3);
  Store store(storeArgument(args, 1));
  store.requireTables();
  const QString version = args.at(2);
  if (store.run(QStringLiteral("select count(*) from lz_kttb")).first().first().toInt() == 0)
    store.run(QStringLiteral("insert into lz_kttb (幼儿园填报, 幼儿园版本) values (?, ?)"), {QVariant(false), version});
  else
    store.run(QStringLiteral("update lz_kttb set 幼儿园版本 = ?"), {version});
  out() << "set-version: the store now requires client version \"" << version << "\"\n";
  return kDone;
}

int setClock(const QStringList &args) {
  expectStoreArguments(args, 3);
  const StoreLocation location = storeArgument(args, 1);
  QDateTime when;
  if (args.at(2) == QLatin1String("now")) {
    when = QDateTime::currentDateTime();
  } else {
    // Four digits of year and no sign; the clock goes on from the time set,
    // so the last day is 9999-12-30 (a clock on 9999-12-31 would run into
    // the year 10000, which no date text of the client can hold).
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    when = QDateTime::fromString(args.at(2), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!form.match(args.at(2)).hasMatch() || !when.isValid())
      throw UsageError{
          QStringLiteral("set-clock: \"%1\" is not a date and time of the form yyyy-MM-dd HH:mm:ss").arg(args.at(2))};
    if (when.date() < QDate(1900, 1, 1) || when.date() > QDate(9999, 12, 30))
      throw UsageError{QStringLiteral("set-clock: \"%1\" lies outside 1900-01-01 to 9999-12-30").arg(args.at(2))};
  }
  Store store(location);
  store.requireTables();
  if (!schema::setClock(store.db(), when)) {
    err() << "set-clock: not possible on " << location.describe()
          << ": the server answers getdate() from its own clock; set the server's clock instead.\n";
    return kStoreFailed;
  }
  out() << "set-clock: getdate() now answers " << when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        << " and goes on from there (offset " << schema::clockOffset(store.db()) << " s)\n";
  return kDone;
}

// Connections kept for the administrator (kgadmin, pg_dump, psql) beyond
// those the server keeps for superusers, when the client's login gets its
// share of the server's connections: two per client (ADOTab and BDOTab).
constexpr int kAdministratorConnections = 5;

struct ConnectionShare {
  int serverMax = 0;
  int superuserReserved = 0;
  int login = 0; // connections the client's login may hold
  int clients() const { return login / 2; }
};

ConnectionShare connectionShare(Store &store) {
  ConnectionShare share;
  share.serverMax = store.value(QStringLiteral("select current_setting('max_connections')::int")).toInt();
  share.superuserReserved =
      store.value(QStringLiteral("select current_setting('superuser_reserved_connections')::int")).toInt();
  share.login = qMax(0, share.serverMax - share.superuserReserved - kAdministratorConnections) / 2 * 2;
  return share;
}

// Whether the server's pg_hba.conf lets the login reach databases other than
// its own: the first rule for the login that is not about its own database
// alone decides. Empty when it keeps the login to its database; otherwise
// what lets it through, or why it cannot be told.
QString otherDatabasesReachable(Store &store, const QString &user, const QString &database) {
  QList<QVariantList> rules;
  try {
    rules = store.run(QStringLiteral("select line_number, database::text[], user_name::text[], auth_method from "
                                     "pg_hba_file_rules where error is null order by line_number"));
  } catch (const StoreError &) {
    return QStringLiteral("the server's rules (pg_hba.conf) cannot be read by this login");
  }
  const auto list = [](const QVariant &value) {
    QString text = value.toString();
    text.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('"'));
    return text.split(QLatin1Char(','), Qt::SkipEmptyParts);
  };
  for (const QVariantList &rule : rules) {
    const QStringList databases = list(rule.at(1));
    const QStringList users = list(rule.at(2));
    const bool forUser = users.contains(QStringLiteral("all")) || users.contains(user) ||
                         std::any_of(users.cbegin(), users.cend(), [](const QString &name) {
                           return name.startsWith(QLatin1Char('+')) || name.startsWith(QLatin1Char('@'));
                         });
    if (!forUser || databases == QStringList{database} || databases == QStringList{QStringLiteral("replication")})
      continue;
    if (rule.at(3).toString() == QLatin1String("reject"))
      return {};
    return QStringLiteral("pg_hba.conf line %1 lets it in").arg(rule.at(0).toInt());
  }
  return QStringLiteral("no rule of pg_hba.conf shuts it out");
}

int createLogin(const QStringList &args) {
  expectStoreArguments(args, 4);
  const StoreLocation location = storeArgument(args, 1);
  const QString user = args.at(2);
  const QString password = args.at(3);
  checkLoginName(user);
  checkPassword(password);
  Store store(location);
  if (store.dialect() != schema::Dialect::PostgreSQL) {
    err() << "create-login: only for PostgreSQL; for SQL Server run the script of print-mssql-login-script, "
             "SQLite has no logins.\n";
    return kStoreFailed;
  }
  store.requireTables();
  if (!schema::hasQuotas(store.db())) {
    err() << "create-login: " << location.describe()
          << " was made before the store kept the capacities (lz_yeyme); run kgadmin upgrade first. Nothing "
             "changed.\n";
    return kStoreFailed;
  }
  const ConnectionShare share = connectionShare(store);
  if (share.login < 2) {
    err() << "create-login: the server's max_connections (" << share.serverMax << ") leaves no connection for a "
          << "client beside the " << share.superuserReserved << " kept for superusers and the "
          << kAdministratorConnections << " kept for the administrator; raise it. Nothing changed.\n";
    return kStoreFailed;
  }
  const bool exists = !store.run(QStringLiteral("select 1 from pg_roles where rolname = ?"), {user}).isEmpty();
  // Role statements take no parameters: the name is checked above, the
  // password is quoted.
  store.run(QStringLiteral("%1 role %2 login password %3 nosuperuser nocreatedb nocreaterole noreplication "
                           "connection limit %4")
                .arg(exists ? QStringLiteral("alter") : QStringLiteral("create"), user, quoted(password))
                .arg(share.login));
  // Defaults a session of the login gave its role (a login may set its own)
  // go; the client sets what its statements rely on when it connects.
  store.run(QStringLiteral("alter role %1 reset all").arg(user));
  const QString database = store.run(QStringLiteral("select current_database()")).first().first().toString();
  const QString owner =
      store
          .value(QStringLiteral("select proowner::regrole::text from pg_proc where proname = 'kg_append' and "
                                "pronamespace = 'public'::regnamespace"))
          .toString();
  // What the windows issue: the selects, getdate() and the append, which
  // runs with its owner's rights. Nothing on the tables beyond select.
  store.run(QStringLiteral("revoke all on lz_kttb, lz_xzcz, lz_yjxxk, lz_yeyme from %1").arg(user));
  store.run(QStringLiteral("grant connect on database \"%1\" to %2").arg(database, user));
  store.run(QStringLiteral("grant usage on schema public to %1").arg(user));
  store.run(QStringLiteral("revoke create on schema public from public"));
  store.run(QStringLiteral("grant select on lz_kttb, lz_xzcz, lz_yjxxk to %1").arg(user));
  store.run(QStringLiteral("grant execute on function getdate(), kg_append to %1").arg(user));
  // Rights every login has through PUBLIC in this database are taken from
  // PUBLIC and given back to every other login by name, so that only this
  // one goes without: ending or cancelling sessions, large objects and
  // notifications (which write outside the tables), temporary tables; the
  // advisory locks go to the append's owner alone. Nothing is touched in any
  // other database.
  store.run(
      QStringLiteral(
          "do $$\n"
          "declare\n"
          "  f regprocedure;\n"
          "  r name;\n"
          "begin\n"
          "  for f in select oid::regprocedure from pg_proc\n"
          "           where pronamespace = 'pg_catalog'::regnamespace and has_function_privilege('public', oid, "
          "'execute')\n"
          "             and (proname like '%%advisory%%' or proname like 'lo\\_%%' or proname in ('loread', "
          "'lowrite', 'pg_notify', 'pg_terminate_backend', 'pg_cancel_backend')) loop\n"
          "    execute format('revoke execute on function %%s from public', f);\n"
          "    execute format('grant execute on function %%s to %%I', f, '%2');\n"
          "    if f::text not like '%%advisory%%' then\n"
          "      for r in select rolname from pg_roles where rolcanlogin and not rolsuper and rolname <> '%1' loop\n"
          "        execute format('grant execute on function %%s to %%I', f, r);\n"
          "      end loop;\n"
          "    end if;\n"
          "  end loop;\n"
          "  execute format('revoke temporary on database %%I from public', current_database());\n"
          "  for r in select rolname from pg_roles where rolcanlogin and not rolsuper and rolname <> '%1' loop\n"
          "    execute format('grant temporary on database %%I to %%I', current_database(), r);\n"
          "  end loop;\n"
          "end $$")
          .arg(user, owner)
          .replace(QStringLiteral("%%"), QStringLiteral("%")));
  // The append's owner ends a session of the login that keeps an append's
  // lock from the others (kg_lock): as a member of the login's role when it
  // is no superuser.
  QStringList notes;
  if (!store.value(QStringLiteral("select rolsuper from pg_roles where rolname = ?"), {owner}).toBool()) {
    try {
      store.run(QStringLiteral("grant %1 to %2").arg(user, owner));
    } catch (const StoreError &error) {
      notes << QStringLiteral("the owner of kg_append, %1, could not be made a member of %2, so it cannot end a "
                              "session of %2 that keeps a kindergarten locked: %3")
                   .arg(owner, user, error.message());
    }
  }
  // Temporary files of one session's sorts and hashes: a limit only a
  // superuser may set, so the login cannot lift it.
  try {
    store.run(QStringLiteral("alter role %1 set temp_file_limit = '64MB'").arg(user));
  } catch (const StoreError &) {
    notes << QStringLiteral("only a superuser can limit the temporary files of %1 (temp_file_limit)").arg(user);
  }
  if (const int prepared =
          store.value(QStringLiteral("select current_setting('max_prepared_transactions')::int")).toInt();
      prepared > 0)
    notes << QStringLiteral("the server allows prepared transactions (max_prepared_transactions = %1): a session of "
                            "%2 can then keep an append's lock beyond its own end; set it to 0")
                 .arg(prepared)
                 .arg(user);
  const QString reachable = otherDatabasesReachable(store, user, database);
  out() << "create-login: " << (exists ? "updated" : "created") << " login " << user
        << " (select on lz_kttb, lz_xzcz and lz_yjxxk, execute on getdate() and kg_append; at most " << share.login
        << " connections, for " << share.clients() << " clients at once with two each: the server's max_connections "
        << share.serverMax << " less " << share.superuserReserved << " kept for superusers and "
        << kAdministratorConnections << " for the administrator)\n";
  if (!reachable.isEmpty())
    notes << QStringLiteral("%1 can connect to the server's other databases (%2); to keep it to %3, put these two "
                            "lines first in pg_hba.conf and reload the server:\n"
                            "    host  %3  %1  all  scram-sha-256\n"
                            "    host  all  %1  all  reject")
                 .arg(user, reachable, database);
  for (const QString &note : notes)
    out() << "create-login: note: " << note << "\n";
  return kDone;
}

int printMssqlLoginScript(const QStringList &args) {
  expectArguments(args, 3);
  const QString user = args.at(1);
  const QString password = args.at(2);
  checkLoginName(user);
  checkPassword(password);
  const QString name = quoted(user);
  out() << "-- Login of the filing client on the registration store " << connection::kInitialCatalog << ":\n"
        << "-- select on lz_kttb, lz_xzcz and lz_yjxxk, execute on kg_append (which runs as its owner and\n"
        << "-- takes the application locks itself), nothing else. SQL Server has no limit of connections\n"
        << "-- per login and lets every login use tempdb; the login is mapped to this database only.\n"
        << "USE master;\n"
        << "IF NOT EXISTS (SELECT 1 FROM sys.server_principals WHERE name = N" << name << ")\n"
        << "  CREATE LOGIN [" << user << "] WITH PASSWORD = N" << quoted(password)
        << ", DEFAULT_DATABASE = " << connection::kInitialCatalog << ", CHECK_POLICY = ON;\n"
        << "ELSE\n"
        << "  ALTER LOGIN [" << user << "] WITH PASSWORD = N" << quoted(password) << ";\n"
        << "GO\n"
        << "USE " << connection::kInitialCatalog << ";\n"
        << "IF NOT EXISTS (SELECT 1 FROM sys.database_principals WHERE name = N" << name << ")\n"
        << "  CREATE USER [" << user << "] FOR LOGIN [" << user << "];\n"
        << "REVOKE INSERT, UPDATE, DELETE ON dbo.lz_yjxxk TO [" << user << "];\n"
        << "GRANT SELECT ON dbo.lz_kttb TO [" << user << "];\n"
        << "GRANT SELECT ON dbo.lz_xzcz TO [" << user << "];\n"
        << "GRANT SELECT ON dbo.lz_yjxxk TO [" << user << "];\n"
        << "GRANT EXECUTE ON dbo.kg_append TO [" << user << "];\n"
        << "DENY EXECUTE ON sys.sp_getapplock TO [" << user << "];\n"
        << "DENY EXECUTE ON sys.sp_releaseapplock TO [" << user << "];\n"
        << "GO\n";
  return kDone;
}

int printSchema(const QStringList &args) {
  expectArguments(args, 2);
  const QString kind = args.at(1);
  schema::Dialect dialect;
  if (kind == QLatin1String("sqlite"))
    dialect = schema::Dialect::SQLite;
  else if (kind == QLatin1String("postgres"))
    dialect = schema::Dialect::PostgreSQL;
  else if (kind == QLatin1String("mssql"))
    dialect = schema::Dialect::SqlServer;
  else
    throw UsageError{QStringLiteral("print-schema: \"%1\" is none of sqlite, postgres, mssql").arg(kind)};
  const QString end = dialect == schema::Dialect::SqlServer ? QStringLiteral(";\nGO\n") : QStringLiteral(";\n");
  for (const QString &statement :
       schema::createStatements(dialect) + schema::recordStatements(dialect) + schema::referenceStatements(dialect))
    out() << statement << end;
  return kDone;
}

int status(const QStringList &args) {
  expectStoreArguments(args, 2);
  const StoreLocation location = storeArgument(args, 1);
  QueryObject query(QStringLiteral("kgadmin"), 30, location);
  {
    QSqlDatabase db = query.database();
    if (!schema::hasTables(db))
      throw StoreError(
          QStringLiteral("%1 holds no registration tables; run kgadmin init first").arg(location.describe()));
  }
  out() << "store:    " << location.describe() << "\n";
  query.setSql(Statement::plain(QStringLiteral("select 幼儿园填报,幼儿园版本 from lz_kttb")));
  query.open();
  if (query.rowCount() == 0) {
    out() << "filing:   lz_kttb has no row (the client refuses: version differs)\n";
  } else {
    const QVariant open = query.fieldValue(QStringLiteral("幼儿园填报"));
    out() << "filing:   "
          << (open.isNull()                                        ? QStringLiteral("NULL (closed)")
              : query.fieldAsBoolean(QStringLiteral("幼儿园填报")) ? QStringLiteral("open")
                                                                   : QStringLiteral("closed"))
          << "\n";
    out() << "version:  \"" << query.fieldAsString(QStringLiteral("幼儿园版本")) << "\"\n";
    if (query.rowCount() > 1)
      out() << "          (" << query.rowCount() << " rows in lz_kttb; the client reads the first)\n";
  }
  query.close();
  query.clearSql();
  query.addSql(QStringLiteral("select getdate() as 日期"));
  query.open();
  out() << "clock:    getdate() = " << shown(query.fieldValue(QStringLiteral("日期")));
  {
    QSqlDatabase db = query.database();
    if (location.backend == StoreLocation::Backend::SQLite)
      out() << " (offset " << schema::clockOffset(db) << " s)";
  }
  out() << "\n";
  query.close();
  QSqlDatabase db = query.database();
  QSqlQuery rows(db);
  if (!rows.exec(QStringLiteral("select 申请幼儿园名称, count(*) from lz_yjxxk group by 申请幼儿园名称 "
                                "order by 申请幼儿园名称")))
    throw StoreError(rows.lastError().text());
  int total = 0;
  out() << "applications per kindergarten:\n";
  while (rows.next()) {
    out() << "  " << shown(rows.value(0)) << "  " << rows.value(1).toInt() << "\n";
    total += rows.value(1).toInt();
  }
  out() << "  total  " << total << "\n";
  return kDone;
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
