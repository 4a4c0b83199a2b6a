#pragma once
// Where the registration store is and how to reach it.

#include <QList>
#include <QString>
#include <stdexcept>

// Any failure of a store operation: unreachable server, refused login,
// time-out, a statement the server rejects, a column the result lacks.
class StoreError : public std::runtime_error {
public:
  explicit StoreError(const QString &message);
  QString message() const;
};

struct StoreLocation {
  enum class Backend { SQLite, PostgreSQL, Odbc };
  Backend backend = Backend::SQLite;
  QString file;     // SQLite: the database file
  QString host;     // PostgreSQL / ODBC: server address
  int port = 0;     // PostgreSQL: 5432 by default; SQL Server: 1433
  QString database; // PostgreSQL / ODBC
  QString user;
  QString password;
  // PostgreSQL: the servers to try after host:port, in turn (a primary and
  // its standbys), and the session wanted of them: "read-write" (the default
  // with several servers) takes whichever server is the primary now.
  struct Server {
    QString host;
    int port = 5432;
    bool operator==(const Server &) const = default;
  };
  QList<Server> alternates;
  QString targetSessionAttrs;
  QString odbcConnection;  // ODBC: a complete connection string, when given
  int loginTimeout = 10;   // seconds to wait for a server to accept the login
  bool createFile = false; // SQLite: create a missing file (the admin tool's init); else a missing file fails

  // Parses the client's build-time setting:
  //   sqlite:<file>
  //   postgres://user:password@host:port/database
  //   postgres://user:password@host1:port1,host2:port2/database[?target_session_attrs=read-write]
  //   mssql:<host>            (SQL Server with the district's settings)
  //   odbc:<connection string>
  static StoreLocation parse(const QString &text);
  // Raises StoreError: the text is no store location, for the reason why.
  [[noreturn]] static void refuse(const QString &text, const QString &why);
  // The store the client was built for (KG_STORE), or $KG_STORE when set;
  // a client built without a store uses the embedded store embeddedFile().
  static StoreLocation client();
  // The embedded store in the user's data folder:
  // ~/.local/share/kgfiling/store.db, %LOCALAPPDATA%/kgfiling/store.db.
  static QString embeddedFile();
  QString describe() const;
  // The location as parse() reads it, password included (for handing it to
  // another process); mssql: comes back as its odbc: form.
  QString setting() const;
};

// The district's connection settings, as the six settings name=value joined
// by ";" in their fixed order (Provider, Password, Persist Security Info,
// User ID, Initial Catalog, Data Source).
namespace connection {
extern const char *const kProvider;            // "SQLOLEDB.1"
extern const char *const kPassword;            // "TDmc@rvh@530872"
extern const char *const kPersistSecurityInfo; // "True"
extern const char *const kUserId;              // "sa"
extern const char *const kInitialCatalog;      // "mqrsdata"
constexpr int kPort = 1433;

// "Provider=SQLOLEDB.1;Password=...;Persist Security Info=True;User ID=sa;
//  Initial Catalog=mqrsdata;Data Source=<server>,1433"
QString oleDbString(const QString &server);
// The same settings for the platform's SQL Server ODBC driver: Windows' own
// "SQL Server" driver there, FreeTDS (UTF-8 client charset) elsewhere.
QString odbcString(const QString &server);
// The SQL Server location with these settings.
StoreLocation sqlServer(const QString &server);
} // namespace connection
