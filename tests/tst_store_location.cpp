// Store locations as the client's build setting writes them, and the
// statements of the system with their bound value.

#include "fixture/testmain.h"

#include "store/statement.h"
#include "store/store.h"

#include <QDir>

class StoreLocationTest : public QObject {
  Q_OBJECT
private slots:
  void parse_data();
  void parse();
  void refused_data();
  void refused();
  void severalServers_data();
  void severalServers();
  void clientSetting();
  void statements_data();
  void statements();
  void tableNames_data();
  void tableNames();
};

void StoreLocationTest::parse_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("backend");
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");
  QTest::addColumn<QString>("database");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  const int sqlite = int(StoreLocation::Backend::SQLite);
  const int pg = int(StoreLocation::Backend::PostgreSQL);
  const int odbc = int(StoreLocation::Backend::Odbc);
  QTest::newRow("sqlite") << "sqlite:/var/lib/kg/store.db" << sqlite << "/var/lib/kg/store.db"
                          << "" << 0 << ""
                          << ""
                          << "";
  QTest::newRow("sqlite relative") << "sqlite:store.db" << sqlite << "store.db"
                                   << "" << 0 << ""
                                   << ""
                                   << "";
  QTest::newRow("postgres") << "postgres://kg:secret@127.0.0.1:54329/kgstore" << pg << ""
                            << "127.0.0.1" << 54329 << "kgstore"
                            << "kg"
                            << "secret";
  QTest::newRow("postgres default port") << "postgres://kg:secret@db.example/kgstore" << pg << ""
                                         << "db.example" << 5432 << "kgstore"
                                         << "kg"
                                         << "secret";
  QTest::newRow("postgres encoded password") << "postgres://kg:p%40ss%3Aw%2Fd@localhost:5432/kg" << pg << ""
                                             << "localhost" << 5432 << "kg"
                                             << "kg"
                                             << "p@ss:w/d";
  // A character beyond the first plane is a surrogate pair in a QString.
  QTest::newRow("postgres password beyond the first plane")
      << QStringLiteral("postgres://kg:p\U00020000w@localhost/kg") << pg << ""
      << "localhost" << 5432 << "kg"
      << "kg" << QStringLiteral("p\U00020000w");
  QTest::newRow("mssql") << "mssql:10.20.30.40" << odbc << ""
                         << "10.20.30.40" << 1433 << "mqrsdata"
                         << "sa"
                         << "TDmc@rvh@530872";
  // The address stands in the connection string as it is, %2 and all.
  QTest::newRow("mssql address with percent signs") << "mssql:db%2%1.example" << odbc << ""
                                                    << "db%2%1.example" << 1433 << "mqrsdata"
                                                    << "sa"
                                                    << "TDmc@rvh@530872";
  QTest::newRow("odbc") << "odbc:Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;Database=kg;Uid=u;Pwd=p" << odbc
                        << ""
                        << "127.0.0.1" << 5432 << "kg"
                        << "u"
                        << "p";
  // Windows' SQL Server driver: the port after the address.
  QTest::newRow("odbc, port after the server")
      << "odbc:Driver={SQL Server};Server=db.example,1434;Uid=sa;Pwd=pw9" << odbc << ""
      << "db.example" << 1434 << ""
      << "sa"
      << "pw9";
}

void StoreLocationTest::parse() {
  QFETCH(QString, text);
  QFETCH(int, backend);
  QFETCH(QString, file);
  QFETCH(QString, host);
  QFETCH(int, port);
  QFETCH(QString, database);
  QFETCH(QString, user);
  QFETCH(QString, password);
  const StoreLocation location = StoreLocation::parse(text);
  QCOMPARE(int(location.backend), backend);
  QCOMPARE(location.file, file);
  QCOMPARE(location.host, host);
  QCOMPARE(location.port, port);
  QCOMPARE(location.database, database);
  QCOMPARE(location.user, user);
  QCOMPARE(location.password, password);
  QVERIFY(!location.describe().isEmpty());
  if (!password.isEmpty())
    QVERIFY2(!location.describe().contains(password), qPrintable(location.describe()));
  if (text.startsWith(QLatin1String("odbc:")))
    QCOMPARE(location.odbcConnection, text.mid(5));
  // Handed to another process as its setting, the location stays the same.
  const StoreLocation again = StoreLocation::parse(location.setting());
  QCOMPARE(int(again.backend), backend);
  QCOMPARE(again.file, file);
  QCOMPARE(again.host, host);
  QCOMPARE(again.port, port);
  QCOMPARE(again.database, database);
  QCOMPARE(again.user, user);
  QCOMPARE(again.password, password);
  QCOMPARE(again.odbcConnection, location.odbcConnection);
}

void StoreLocationTest::refused_data() {
  QTest::addColumn<QString>("text");
  QTest::newRow("empty") << "";
  QTest::newRow("unknown scheme") << "oracle://db";
  QTest::newRow("sqlite without file") << "sqlite:";
  QTest::newRow("postgres without database") << "postgres://kg:pw@127.0.0.1:5432/";
  QTest::newRow("postgres without user") << "postgres://127.0.0.1:5432/kg";
  QTest::newRow("postgres bad port") << "postgres://kg:pw@127.0.0.1:port/kg";
  QTest::newRow("postgres port 0") << "postgres://kg:pw@127.0.0.1:0/kg";
  QTest::newRow("postgres second server on port 0") << "postgres://kg:pw@127.0.0.1,db2:0/kg";
  QTest::newRow("postgres second server empty") << "postgres://kg:pw@127.0.0.1:5432,/kg";
  QTest::newRow("postgres second server bad port") << "postgres://kg:pw@127.0.0.1:5432,db2:port/kg";
  QTest::newRow("postgres standby asked for") << "postgres://kg:pw@a,b/kg?target_session_attrs=standby";
  QTest::newRow("postgres read-only asked for") << "postgres://kg:pw@a/kg?target_session_attrs=read-only";
  QTest::newRow("mssql without host") << "mssql:";
  QTest::newRow("mssql host adding a setting") << "mssql:db.example;Pwd=other";
  QTest::newRow("mssql host with braces") << "mssql:{db}";
  QTest::newRow("NUL character") << QStringLiteral("postgres://kg:pw@db/kg") + QChar(0) + QStringLiteral("x");
  // A URL decodes U+FFFF to U+FFFD, so the setting would name another user.
  QTest::newRow("noncharacter in the user") << QStringLiteral("postgres://kg\uFFFFx:pw@db/kg");
  QTest::newRow("noncharacter beyond the first plane") << QStringLiteral("postgres://kg:p\U0010FFFF@db/kg");
  QTest::newRow("noncharacter in a file name") << QStringLiteral("sqlite:/tmp/kg\uFDD0.db");
  QTest::newRow("half a surrogate pair in the password")
      << QStringLiteral("postgres://kg:p") + QChar(0xD800) + QStringLiteral("w@db/kg");
  QTest::newRow("half a surrogate pair at the end") << QStringLiteral("sqlite:kg.db") + QChar(0xDC00);
  QTest::newRow("odbc without string") << "odbc:  ";
}

void StoreLocationTest::refused() {
  QFETCH(QString, text);
  QVERIFY_THROWS_EXCEPTION(StoreError, StoreLocation::parse(text));
}

// A primary and its standbys: every server is kept in order, the session is
// taken on the one that can write, and the setting handed to kgadmin or a
// worker names them all again.
void StoreLocationTest::severalServers_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("servers"); // host:port, the first one included
  QTest::addColumn<QString>("session");
  QTest::addColumn<QString>("database");
  QTest::addColumn<QString>("password");
  QTest::newRow("one server") << "postgres://kg:pw@db1:5432/kg" << QStringList{"db1:5432"} << ""
                              << "kg"
                              << "pw";
  QTest::newRow("two servers: read-write by default")
      << "postgres://kg:pw@db1:5432,db2:5433/kg" << QStringList{"db1:5432", "db2:5433"} << "read-write"
      << "kg"
      << "pw";
  QTest::newRow("three servers, default ports, IPv6") << "postgresql://kg:p%40ss%2C%2Fx@db1,[::1],db3/%E5%BA%93"
                                                      << QStringList{"db1:5432", "::1:5432", "db3:5432"} << "read-write"
                                                      << "库"
                                                      << "p@ss,/x";
  QTest::newRow("session named") << "postgres://kg:pw@db1:5432,db2:5432/kg?target_session_attrs=primary"
                                 << QStringList{"db1:5432", "db2:5432"} << "primary"
                                 << "kg"
                                 << "pw";
  QTest::newRow("one server, any session")
      << "postgres://kg:pw@db1/kg?target_session_attrs=any" << QStringList{"db1:5432"} << "any"
      << "kg"
      << "pw";
}

void StoreLocationTest::severalServers() {
  QFETCH(QString, text);
  QFETCH(QStringList, servers);
  QFETCH(QString, session);
  QFETCH(QString, database);
  QFETCH(QString, password);
  const auto check = [&](const StoreLocation &location) {
    QStringList found{QStringLiteral("%1:%2").arg(location.host).arg(location.port)};
    for (const StoreLocation::Server &server : location.alternates)
      found << QStringLiteral("%1:%2").arg(server.host).arg(server.port);
    QCOMPARE(found, servers);
    QCOMPARE(location.targetSessionAttrs, session);
    QCOMPARE(location.database, database);
    QCOMPARE(location.user, QStringLiteral("kg"));
    QCOMPARE(location.password, password);
    QVERIFY2(!location.describe().contains(password), qPrintable(location.describe()));
    for (const QString &server : servers)
      QVERIFY2(location.describe().contains(server), qPrintable(location.describe()));
  };
  const StoreLocation location = StoreLocation::parse(text);
  check(location);
  if (QTest::currentTestFailed())
    return;
  check(StoreLocation::parse(location.setting()));
}

void StoreLocationTest::clientSetting() {
  qputenv("KG_STORE", "postgres://kg:pw@127.0.0.1:5999/fromenv");
  const StoreLocation fromEnvironment = StoreLocation::client();
  QCOMPARE(fromEnvironment.backend, StoreLocation::Backend::PostgreSQL);
  QCOMPARE(fromEnvironment.host, QStringLiteral("127.0.0.1"));
  QCOMPARE(fromEnvironment.port, 5999);
  QCOMPARE(fromEnvironment.database, QStringLiteral("fromenv"));
  QCOMPARE(fromEnvironment.user, QStringLiteral("kg"));
  QCOMPARE(fromEnvironment.password, QStringLiteral("pw"));
  qunsetenv("KG_STORE");
  // Without the variable: the build's setting, whatever it names, or the
  // embedded store in the user's data folder.
  const StoreLocation built = StoreLocation::client();
#ifdef KG_STORE
  QCOMPARE(built.describe(), StoreLocation::parse(QStringLiteral(KG_STORE)).describe());
#else
  QCOMPARE(built.backend, StoreLocation::Backend::SQLite);
#ifdef Q_OS_WIN
  // The user's local application data folder.
  QCOMPARE(built.file,
           QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA")) + QStringLiteral("/kgfiling/store.db"));
#else
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", "/srv/profile/data");
  QCOMPARE(StoreLocation::client().file, QStringLiteral("/srv/profile/data/kgfiling/store.db"));
  qunsetenv("XDG_DATA_HOME");
  QCOMPARE(StoreLocation::client().file, QDir::homePath() + QStringLiteral("/.local/share/kgfiling/store.db"));
  if (!dataHome.isEmpty())
    qputenv("XDG_DATA_HOME", dataHome);
#endif
#endif
}

void StoreLocationTest::statements_data() {
  QTest::addColumn<QString>("head");
  QTest::addColumn<QString>("value");
  QTest::addColumn<QString>("rendered");
  QTest::addColumn<QString>("prepared");
  QTest::addColumn<QString>("table");
  QTest::newRow("groups") << "select * from lz_xzcz where 村或社区='"
                          << "和平社区"
                          << "select * from lz_xzcz where 村或社区='和平社区'"
                          << "select * from lz_xzcz where 村或社区=?"
                          << "lz_xzcz";
  QTest::newRow("quote doubled in the text only")
      << "select 姓名 from lz_yjxxk where 申请幼儿园名称='"
      << "';drop table lz_yjxxk;--"
      << "select 姓名 from lz_yjxxk where 申请幼儿园名称=''';drop table lz_yjxxk;--'"
      << "select 姓名 from lz_yjxxk where 申请幼儿园名称=?"
      << "lz_yjxxk";
  QTest::newRow("columns before from") << "select 身份证号,姓名,申请幼儿园名称,部别 from lz_yjxxk where 身份证号='"
                                       << "110101201905011234"
                                       << "select 身份证号,姓名,申请幼儿园名称,部别 from lz_yjxxk where "
                                          "身份证号='110101201905011234'"
                                       << "select 身份证号,姓名,申请幼儿园名称,部别 from lz_yjxxk where 身份证号=?"
                                       << "lz_yjxxk";
}

// The table an append goes to: the name after the word "from".
void StoreLocationTest::tableNames_data() {
  QTest::addColumn<QString>("head");
  QTest::addColumn<QString>("table");
  QTest::newRow("lower case") << "select * from lz_yjxxk where 身份证号='"
                              << "lz_yjxxk";
  QTest::newRow("upper case, tab and line break") << "SELECT 姓名 FROM\t\nlz_kttb"
                                                  << "lz_kttb";
  QTest::newRow("Chinese column just before") << "select 姓名from lz_xzcz"
                                              << "lz_xzcz";
  QTest::newRow("from inside a word") << "select fromage,x_from from lz_xzcz"
                                      << "lz_xzcz";
  QTest::newRow("ended by a comma") << "select * from lz_yjxxk, lz_kttb"
                                    << "lz_yjxxk";
  QTest::newRow("ended by a semicolon") << "select * from lz_kttb;"
                                        << "lz_kttb";
  QTest::newRow("nothing after from") << "select 1 from " << QString();
  QTest::newRow("no from") << "select getdate() as 日期" << QString();
}

void StoreLocationTest::tableNames() {
  QFETCH(QString, head);
  QFETCH(QString, table);
  QCOMPARE(Statement::plain(head).table(), table);
}

void StoreLocationTest::statements() {
  QFETCH(QString, head);
  QFETCH(QString, value);
  QFETCH(QString, rendered);
  QFETCH(QString, prepared);
  QFETCH(QString, table);
  const Statement statement = Statement::compare(head, value);
  QCOMPARE(statement.render(), rendered);
  QCOMPARE(statement.prepared(), prepared);
  QCOMPARE(statement.table(), table);
  QCOMPARE(statement.value.toString(), value);

  const Statement plain = Statement::plain(QStringLiteral("select getdate() as 日期"));
  QCOMPARE(plain.render(), QStringLiteral("select getdate() as 日期"));
  QCOMPARE(plain.prepared(), QStringLiteral("select getdate() as 日期"));
  QCOMPARE(plain.table(), QString());
}

KG_TEST_MAIN(StoreLocationTest)
#include "tst_store_location.moc"
