#include "store/store.h"

#include "store/driver.h"

#include <QStandardPaths>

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

void StoreLocation::refuse(const QString &text, const QString &why) {
  throw StoreError(QStringLiteral("Invalid store location \"%1\": %2").arg(text, why));
}

QString StoreLocation::setting() const { return drivers::forLocation(*this).setting(*this); }

StoreLocation StoreLocation::parse(const QString &text) {
  // Every part reaches a library as a C string, which would end it there.
  if (text.contains(QChar(0)))
    refuse(text, QStringLiteral("it holds a NUL character"));
  // A half of a surrogate pair has no UTF-8, and a URL's decoding turns a
  // noncharacter (U+FFFF and its kind) into U+FFFD: either would reach the
  // server as another name than the one given.
  if (!text.isValidUtf16())
    refuse(text, QStringLiteral("it holds half of a surrogate pair"));
  for (const char32_t code : text.toUcs4())
    if (QChar::isNonCharacter(code))
      refuse(text, QStringLiteral("it holds U+%1, which is not a character")
                       .arg(QString::number(quint32(code), 16).toUpper().rightJustified(4, QLatin1Char('0'))));
  if (const std::optional<StoreLocation> location = drivers::parse(text))
    return *location;
  refuse(text, QStringLiteral("expected sqlite:<file>, postgres://user:password@host:port/database, "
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

QString StoreLocation::describe() const { return drivers::forLocation(*this).describe(*this); }
