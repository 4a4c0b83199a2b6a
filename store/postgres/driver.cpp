#include "store/driver.h"
#include "store/postgres/backend.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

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

class PostgresDriver final : public StoreDriver {
public:
  std::optional<StoreLocation> parse(const QString &text) const override {
    if (!text.startsWith(QLatin1String("postgres://")) && !text.startsWith(QLatin1String("postgresql://")))
      return std::nullopt;
    StoreLocation location;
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
      const std::optional<StoreLocation::Server> server = serverOf(more);
      if (!server)
        StoreLocation::refuse(text, QStringLiteral("\"%1\" is not a server (host or host:port)").arg(more));
      location.alternates << *server;
    }
    const QUrl url(text.left(servers) + serverList.first() + text.mid(authorityEnd), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() == 0)
      StoreLocation::refuse(text, QStringLiteral("expected postgres://user:password@host:port/database"));
    location.backend = StoreLocation::Backend::PostgreSQL;
    location.host = url.host();
    location.port = url.port(5432);
    location.targetSessionAttrs =
        QUrlQuery(url).queryItemValue(QStringLiteral("target_session_attrs"), QUrl::FullyDecoded);
    if (location.targetSessionAttrs.isEmpty() && !location.alternates.isEmpty())
      location.targetSessionAttrs = QStringLiteral("read-write");
    if (!location.targetSessionAttrs.isEmpty() && !writableSession(location.targetSessionAttrs))
      StoreLocation::refuse(
          text, QStringLiteral("target_session_attrs must be read-write, primary or any: the client writes"));
    location.user = url.userName(QUrl::FullyDecoded);
    location.password = url.password(QUrl::FullyDecoded);
    location.database = url.path(QUrl::FullyDecoded).mid(1);
    if (location.database.isEmpty())
      StoreLocation::refuse(text, QStringLiteral("no database name after the host"));
    if (location.user.isEmpty())
      StoreLocation::refuse(text, QStringLiteral("no user name before the host"));
    return location;
  }
  QString setting(const StoreLocation &location) const override {
    QUrl url;
    url.setScheme(QStringLiteral("postgres"));
    url.setUserName(location.user);
    url.setPassword(location.password);
    url.setHost(location.host);
    url.setPort(location.port > 0 ? location.port : 5432);
    url.setPath(QLatin1Char('/') + location.database);
    if (!location.targetSessionAttrs.isEmpty())
      url.setQuery(QStringLiteral("target_session_attrs=") + location.targetSessionAttrs);
    QString text = url.toString(QUrl::FullyEncoded);
    // The further servers follow the first one: host1:port1,host2:port2.
    QString more;
    for (const StoreLocation::Server &server : location.alternates)
      more += QLatin1Char(',') + serverText(server.host, server.port);
    text.insert(text.indexOf(QLatin1Char('/'), url.scheme().size() + 3), more);
    return text;
  }
  QString describe(const StoreLocation &location) const override {
    QString servers = QStringLiteral("%1:%2").arg(location.host, QString::number(location.port));
    for (const StoreLocation::Server &server : location.alternates)
      servers += QStringLiteral(", %1:%2").arg(server.host, QString::number(server.port));
    if (!location.targetSessionAttrs.isEmpty())
      servers += QStringLiteral(" (%1)").arg(location.targetSessionAttrs);
    return QStringLiteral("PostgreSQL database %1 on %2 as %3").arg(location.database, servers, location.user);
  }
  std::unique_ptr<StoreBackend> connect(const StoreLocation &location, int timeoutSeconds) const override {
    return std::make_unique<PostgresBackend>(location, timeoutSeconds);
  }
  schema::Dialect dialect(StoreBackend &) const override { return schema::Dialect::PostgreSQL; }
  QStringList createStatements() const override { return PostgresBackend::createStatements(); }
  QStringList dropStatements() const override { return PostgresBackend::dropStatements(); }
  QStringList quotaUpgradeStatements() const override { return PostgresBackend::quotaUpgradeStatements(); }
  QStringList recordStatements() const override { return PostgresBackend::recordStatements(); }
  QStringList dropRecordStatements() const override { return PostgresBackend::dropRecordStatements(); }
  QStringList auditContextStatements() const override { return PostgresBackend::auditContextStatements(); }
  QStringList clearAuditContextStatements() const override { return PostgresBackend::clearAuditContextStatements(); }
  QString trueLiteral() const override { return QStringLiteral("true"); }
  // A lock the tool waits for (a table a session of the client's login
  // keeps open in a transaction) is given up after ten seconds: every client
  // would queue behind a command that waits for it.
  QStringList adminSessionStatements() const override { return {QStringLiteral("set lock_timeout = '10s'")}; }
  // A lock of the session's; the embedded store's own locks keep each copy
  // whole.
  QString takeTurnStatement() const override { return QStringLiteral("select pg_advisory_lock(3, 0)"); }
  QString holdAppendsStatement() const override {
    return QStringLiteral("lock table lz_yjxxk in share row exclusive mode");
  }
  QString nullsFirst() const override { return QStringLiteral(" nulls first"); }
  // The scratch database's own getdate(), the server's clock shifted.
  QStringList scratchClockStatements(qint64 offsetSeconds) const override {
    return {QStringLiteral("create or replace function getdate() returns timestamp language sql stable as "
                           "$$ select (localtimestamp(3) + interval '%1 seconds')::timestamp $$")
                .arg(offsetSeconds)};
  }
  QString copyName(const StoreLocation &location) const override { return location.database; }
  QString copySuffix() const override { return QStringLiteral("dump"); }
  // pg_dump's copy is one snapshot of the database, taken while clients go
  // on filing.
  void writeCopy(const StoreLocation &location, const QString &file) const override {
    postgrescopies::run(location, QStringLiteral("pg_dump"),
                        {QStringLiteral("--format=custom"), QStringLiteral("--file=") + file, location.database});
  }
  QString copyProblem(const StoreLocation &location, const QString &file) const override {
    const QString problem = postgrescopies::problem(location, file);
    return problem.isEmpty()
               ? QString()
               : QStringLiteral("not a whole copy of a PostgreSQL store (kgadmin backup): %1").arg(problem);
  }
  // What the copy holds is dropped and made again in one transaction: a
  // restore that fails leaves the store as it was. Owners and grants are the
  // server's own: the tables belong to the login that restores them, and the
  // client's login is granted again with kgadmin create-login.
  void restoreCopy(const StoreLocation &location, const QString &file) const override {
    postgrescopies::run(location, QStringLiteral("pg_restore"),
                        {QStringLiteral("--clean"), QStringLiteral("--if-exists"), QStringLiteral("--no-owner"),
                         QStringLiteral("--no-acl"), QStringLiteral("--single-transaction"),
                         QStringLiteral("--exit-on-error"), QStringLiteral("--dbname=") + location.database, file});
  }
  bool makesLogins() const override { return true; }
  LoginMade makeLogin(StoreBackend &connection, const QString &user, const QString &password) const override {
    return postgreslogins::make(connection, user, password);
  }
  QString afterRestore() const override {
    return QStringLiteral("grant the client's login again with kgadmin create-login");
  }
};

} // namespace

const StoreDriver &postgresDriver() {
  static const PostgresDriver driver;
  return driver;
}
