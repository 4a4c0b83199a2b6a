#include "store/store.h"

#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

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
           QLatin1String(kUserId), QLatin1String(kInitialCatalog), server, QString::number(kPort));
}

QString odbcString(const QString &server) {
#ifdef Q_OS_WIN
  // Windows' own SQL Server driver, which every Windows has; it takes the
  // port after the server's address, and Qt's ODBC driver talks to it in
  // wide characters.
  return QStringLiteral("Driver={SQL Server};Server=%1,%2;Database=%3;Uid=%4;Pwd=%5;")
      .arg(server, QString::number(kPort), QLatin1String(kInitialCatalog), QLatin1String(kUserId),
           QLatin1String(kPassword));
#else
  // FreeTDS takes the port separately; the client charset makes it pass the
  // Chinese statement text and values as UTF-8 (Qt's ODBC driver does not use
  // wide characters with FreeTDS).
  // One arg() for all: a server address holding "%2" is not taken for the
  // next place.
  return QStringLiteral("Driver={FreeTDS};Server=%1;Port=%2;Database=%3;Uid=%4;Pwd=%5;ClientCharset=UTF-8;"
                        "TDS_Version=7.3")
      .arg(server, QString::number(kPort), QLatin1String(kInitialCatalog), QLatin1String(kUserId),
           QLatin1String(kPassword));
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

// One server of a PostgreSQL location, "host[:port]" as a URL writes it
// (an IPv6 address in brackets); nothing when it does not read as one.
std::optional<StoreLocation::Server> serverOf(const QString &text) {
  const QUrl url(QStringLiteral("postgres://u@%1/d").arg(text), QUrl::StrictMode);
  if (text.isEmpty() || !url.isValid() || url.host().isEmpty() || url.port() == 0)
    return std::nullopt;
  return StoreLocation::Server{url.host(), url.port(5432)};
}

// "host:port" as a URL writes it.
QString serverText(const QString &host, int port) {
  QUrl url;
  url.setScheme(QStringLiteral("postgres"));
  url.setHost(host);
  url.setPort(port > 0 ? port : 5432);
  return url.authority(QUrl::FullyEncoded);
}

// The kinds of session a location may ask for: the client writes, so a
// standby alone will not do.
bool writableSession(const QString &attributes) {
  return attributes == QLatin1String("read-write") || attributes == QLatin1String("primary") ||
         attributes == QLatin1String("any");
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
    if (!targetSessionAttrs.isEmpty())
      url.setQuery(QStringLiteral("target_session_attrs=") + targetSessionAttrs);
    QString text = url.toString(QUrl::FullyEncoded);
    // The further servers follow the first one: host1:port1,host2:port2.
    QString more;
    for (const Server &server : alternates)
      more += QLatin1Char(',') + serverText(server.host, server.port);
    text.insert(text.indexOf(QLatin1Char('/'), url.scheme().size() + 3), more);
    return text;
  }
  case Backend::Odbc: return QStringLiteral("odbc:") + odbcConnection;
  }
  return QString();
}

StoreLocation StoreLocation::parse(const QString &text) {
  StoreLocation location;
  // Every part reaches a library as a C string, which would end it there.
  if (text.contains(QChar(0)))
    badLocation(text, QStringLiteral("it holds a NUL character"));
  if (text.startsWith(QLatin1String("sqlite:"))) {
    location.backend = Backend::SQLite;
    location.file = text.mid(7);
    if (location.file.isEmpty())
      badLocation(text, QStringLiteral("no database file after sqlite:"));
    return location;
  }
  if (text.startsWith(QLatin1String("postgres://")) || text.startsWith(QLatin1String("postgresql://"))) {
    // Several servers (host1:port1,host2:port2) stand where a URL has one:
    // the first is read with the rest of the URL, the others one by one.
    const qsizetype authority = text.indexOf(QLatin1String("://")) + 3;
    qsizetype authorityEnd = authority;
    while (authorityEnd < text.size() && text.at(authorityEnd) != u'/' && text.at(authorityEnd) != u'?' &&
           text.at(authorityEnd) != u'#')
      ++authorityEnd;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    const qsizetype servers = at >= authority ? at + 1 : authority;
    const QStringList serverList = text.mid(servers, authorityEnd - servers).split(QLatin1Char(','));
    for (const QString &more : serverList.mid(1)) {
      const std::optional<Server> server = serverOf(more);
      if (!server)
        badLocation(text, QStringLiteral("\"%1\" is not a server (host or host:port)").arg(more));
      location.alternates << *server;
    }
    const QUrl url(text.left(servers) + serverList.first() + text.mid(authorityEnd), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() == 0)
      badLocation(text, QStringLiteral("expected postgres://user:password@host:port/database"));
    location.backend = Backend::PostgreSQL;
    location.host = url.host();
    location.port = url.port(5432);
    location.targetSessionAttrs =
        QUrlQuery(url).queryItemValue(QStringLiteral("target_session_attrs"), QUrl::FullyDecoded);
    if (location.targetSessionAttrs.isEmpty() && !location.alternates.isEmpty())
      location.targetSessionAttrs = QStringLiteral("read-write");
    if (!location.targetSessionAttrs.isEmpty() && !writableSession(location.targetSessionAttrs))
      badLocation(text, QStringLiteral("target_session_attrs must be read-write, primary or any: the client writes"));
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
    // The address goes into the connection string: it may not end its
    // setting and add others.
    for (QChar c : server)
      if (c.unicode() <= 0x20 || c == u';' || c == u'{' || c == u'}' || c == u'=')
        badLocation(text, QStringLiteral("a server address holds no blanks, control characters, ; { } or ="));
    return connection::sqlServer(server);
  }
  if (text.startsWith(QLatin1String("odbc:"))) {
    location.backend = Backend::Odbc;
    location.odbcConnection = text.mid(5);
    if (location.odbcConnection.trimmed().isEmpty())
      badLocation(text, QStringLiteral("no connection string after odbc:"));
    location.host = valueOf(location.odbcConnection, QStringLiteral("Server"));
    location.port = valueOf(location.odbcConnection, QStringLiteral("Port")).toInt();
    // Windows' SQL Server driver takes the port after the address
    // (Server=host,port), as the client's own connection string there says.
    const qsizetype comma = location.host.lastIndexOf(QLatin1Char(','));
    bool isPort = false;
    const int port = comma > 0 ? location.host.mid(comma + 1).trimmed().toInt(&isPort) : 0;
    if (location.port == 0 && isPort && port > 0) {
      location.host = location.host.left(comma).trimmed();
      location.port = port;
    }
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
  case Backend::PostgreSQL: {
    QString servers = QStringLiteral("%1:%2").arg(host, QString::number(port));
    for (const Server &server : alternates)
      servers += QStringLiteral(", %1:%2").arg(server.host, QString::number(server.port));
    if (!targetSessionAttrs.isEmpty())
      servers += QStringLiteral(" (%1)").arg(targetSessionAttrs);
    return QStringLiteral("PostgreSQL database %1 on %2 as %3").arg(database, servers, user);
  }
  case Backend::Odbc: {
    // The password's setting shows as ***, however it is written.
    QStringList parts = odbcConnection.split(QLatin1Char(';'));
    for (QString &part : parts) {
      const qsizetype eq = part.indexOf(QLatin1Char('='));
      const QString key = part.left(eq).trimmed();
      if (eq > 0 && (key.compare(QLatin1String("Pwd"), Qt::CaseInsensitive) == 0 ||
                     key.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0))
        part = part.left(eq + 1) + QStringLiteral("***");
    }
    return QStringLiteral("ODBC %1").arg(parts.join(QLatin1Char(';')));
  }
  }
  return QString();
}
