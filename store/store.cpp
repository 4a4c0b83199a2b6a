#include "store/store.h"

#include <QStandardPaths>
#include <QUrl>

StoreError::StoreError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString StoreError::message() const { return QString::fromUtf8(what()); }

namespace connection {
const char *const kProvider = "SQLOLEDB.1";
const char *const kPassword = "TDmc@rvh@530872";
const char *const kPersistSecurityInfo = "True";
const char *const kUserId = "sa";
const char *const kInitialCatalog = "mqrsdata";

QString oleDbString(const QString &server) {
  return QStringLiteral("Provider=%1;Password=%2;Persist Security Info=%3;User ID=%4;Initial Catalog=%5;"
                        "Data Source=%6,%7")
      .arg(QLatin1String(kProvider), QLatin1String(kPassword), QLatin1String(kPersistSecurityInfo),
           QLatin1String(kUserId), QLatin1String(kInitialCatalog), server)
      .arg(kPort);
}

QString odbcString(const QString &server) {
#ifdef Q_OS_WIN
  // Windows' own SQL Server driver, which every Windows has; it takes the
  // port after the server's address, and Qt's ODBC driver talks to it in
  // wide characters.
  return QStringLiteral("Driver={SQL Server};Server=%1,%2;Database=%3;Uid=%4;Pwd=%5;")
      .arg(server)
      .arg(kPort)
      .arg(QLatin1String(kInitialCatalog), QLatin1String(kUserId), QLatin1String(kPassword));
#else
  // FreeTDS takes the port separately; the client charset makes it pass the
  // Chinese statement text and values as UTF-8 (Qt's ODBC driver does not use
  // wide characters with FreeTDS).
  return QStringLiteral("Driver={FreeTDS};Server=%1;Port=%2;Database=%3;Uid=%4;Pwd=%5;ClientCharset=UTF-8;"
                        "TDS_Version=7.3")
      .arg(server)
      .arg(kPort)
      .arg(QLatin1String(kInitialCatalog), QLatin1String(kUserId), QLatin1String(kPassword));
#endif
}

StoreLocation sqlServer(const QString &server) {
  StoreLocation location;
  location.backend = StoreLocation::Backend::Odbc;
  location.host = server;
  location.port = kPort;
  location.database = QLatin1String(kInitialCatalog);
  location.user = QLatin1String(kUserId);
  location.password = QLatin1String(kPassword);
  location.odbcConnection = odbcString(server);
  return location;
}
} // namespace connection

namespace {

[[noreturn]] void badLocation(const QString &text, const QString &why) {
  throw StoreError(QStringLiteral("Invalid store location \"%1\": %2").arg(text, why));
}

QString valueOf(const QString &connectionString, const QString &key) {
  for (const QString &part : connectionString.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const int eq = part.indexOf(QLatin1Char('='));
    if (eq > 0 && part.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
      return part.mid(eq + 1).trimmed();
  }
  return QString();
}

} // namespace

QString StoreLocation::setting() const {
  switch (backend) {
  case Backend::SQLite: return QStringLiteral("sqlite:") + file;
  case Backend::PostgreSQL: {
    QUrl url;
    url.setScheme(QStringLiteral("postgres"));
    url.setUserName(user);
    url.setPassword(password);
    url.setHost(host);
    url.setPort(port > 0 ? port : 5432);
    url.setPath(QLatin1Char('/') + database);
    return url.toString(QUrl::FullyEncoded);
  }
  case Backend::Odbc: return QStringLiteral("odbc:") + odbcConnection;
  }
  return QString();
}

StoreLocation StoreLocation::parse(const QString &text) {
  StoreLocation location;
  if (text.startsWith(QLatin1String("sqlite:"))) {
    location.backend = Backend::SQLite;
    location.file = text.mid(7);
    if (location.file.isEmpty())
      badLocation(text, QStringLiteral("no database file after sqlite:"));
    return location;
  }
  if (text.startsWith(QLatin1String("postgres://")) || text.startsWith(QLatin1String("postgresql://"))) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
      badLocation(text, QStringLiteral("expected postgres://user:password@host:port/database"));
    location.backend = Backend::PostgreSQL;
    location.host = url.host();
    location.port = url.port(5432);
    location.user = url.userName(QUrl::FullyDecoded);
    location.password = url.password(QUrl::FullyDecoded);
    location.database = url.path(QUrl::FullyDecoded).mid(1);
    if (location.database.isEmpty())
      badLocation(text, QStringLiteral("no database name after the host"));
    if (location.user.isEmpty())
      badLocation(text, QStringLiteral("no user name before the host"));
    return location;
  }
  if (text.startsWith(QLatin1String("mssql:"))) {
    const QString server = text.mid(6).trimmed();
    if (server.isEmpty())
      badLocation(text, QStringLiteral("no server address after mssql:"));
    return connection::sqlServer(server);
  }
  if (text.startsWith(QLatin1String("odbc:"))) {
    location.backend = Backend::Odbc;
    location.odbcConnection = text.mid(5);
    if (location.odbcConnection.trimmed().isEmpty())
      badLocation(text, QStringLiteral("no connection string after odbc:"));
    location.host = valueOf(location.odbcConnection, QStringLiteral("Server"));
    location.port = valueOf(location.odbcConnection, QStringLiteral("Port")).toInt();
    location.database = valueOf(location.odbcConnection, QStringLiteral("Database"));
    location.user = valueOf(location.odbcConnection, QStringLiteral("Uid"));
    location.password = valueOf(location.odbcConnection, QStringLiteral("Pwd"));
    return location;
  }
  badLocation(text, QStringLiteral("expected sqlite:<file>, postgres://user:password@host:port/database, "
                                   "mssql:<host> or odbc:<connection string>"));
}

StoreLocation StoreLocation::client() {
  const QByteArray fromEnvironment = qgetenv("KG_STORE");
  if (!fromEnvironment.isEmpty())
    return parse(QString::fromUtf8(fromEnvironment));
#ifdef KG_STORE
  return parse(QString::fromUtf8(KG_STORE));
#else
  StoreLocation location;
  location.file = embeddedFile();
  return location;
#endif
}

QString StoreLocation::embeddedFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kgfiling/store.db");
}

QString StoreLocation::describe() const {
  switch (backend) {
  case Backend::SQLite: return QStringLiteral("SQLite file %1").arg(file);
  case Backend::PostgreSQL:
    return QStringLiteral("PostgreSQL database %1 on %2:%3 as %4").arg(database, host).arg(port).arg(user);
  case Backend::Odbc: {
    QString shown = odbcConnection;
    const QString password = valueOf(odbcConnection, QStringLiteral("Pwd"));
    if (!password.isEmpty())
      shown.replace(QStringLiteral("=") + password, QStringLiteral("=***"));
    return QStringLiteral("ODBC %1").arg(shown);
  }
  }
  return QString();
}
