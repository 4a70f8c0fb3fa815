/*
 * Turns SQLite's columns, bindings and error codes into checked C++ values and Result errors. A
 * query goes from Connection::prepare through binding to Statement::step, after which a Row reads
 * the current columns. Read faults take a path of their own: the reader gets a default value while
 * fault() leaves the error in a slot of the Statement, which the query templates empty after the
 * reader returns. Code that steps by hand must take that error before the next step, which clears
 * it. Statement and Connection each own one SQLite handle, hand it over on move and release it
 * when destroyed.
 */
#include "persistence/connection.h"

#include <limits>

#include <sqlite3.h>

#include "util/utf8.h"

namespace corvane {

namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// SQLite keeps this message per connection and later calls on it replace it, so it must be read
// right after the call that failed.
AppError connection_error(sqlite3* db) { return app_error_from_sqlite(sqlite3_errmsg(db)); }

// The bytes of a column already seen to be TEXT, valid until the statement steps again.
std::string_view text_bytes(sqlite3_stmt* stmt, int column) {
  // The text call comes before the byte count: it may convert the value to UTF-8, and the count
  // must be that of the converted text. Taking the length from SQLite also keeps text with
  // embedded zero bytes whole.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return {bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

}  // namespace

// ---- Row

bool Row::fault(int column, std::string_view what) {
  // Later faults on the same row are dropped, since they often follow from the first.
  if (!error_->has_value()) {
    const char* name = sqlite3_column_name(stmt_, column);
    *error_ = app_error_from_sqlite(std::string(what) + " at index: " + std::to_string(column) +
                                    ", name: " + (name ? name : "?"));
  }
  // The constant false lets accept() return a fault as its own verdict.
  return false;
}

Row::Row(sqlite3_stmt* stmt, std::optional<AppError>* error)
    : stmt_(stmt), error_(error), columns_(sqlite3_column_count(stmt)) {}

int Row::type_of(int column) const {
  return column >= 0 && column < columns_ ? sqlite3_column_type(stmt_, column) : -1;
}

// Takes the type the caller has already looked up. The negative check must come first, because
// storage_class_name() would call -1 "Null" and hide that the index is wrong.
bool Row::accept(int column, int type, int wanted_type, bool null_allowed) {
  if (type < 0) return fault(column, "Invalid column index");
  if (type == wanted_type || (null_allowed && type == SQLITE_NULL)) return true;
  return fault(column, "Invalid column type " + std::string(storage_class_name(type)));
}

bool Row::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string_view Row::text_view(int column) {
  // Nothing is converted: the integer 5 read as text is the fault "Invalid column type Integer",
  // not "5".
  if (!accept(column, type_of(column), SQLITE_TEXT, false)) return {};
  const std::string_view bytes = text_bytes(stmt_, column);
  if (!is_valid_utf8(bytes)) {
    fault(column, "Invalid UTF-8 text");
    return {};
  }
  return bytes;
}

// Checked once here rather than again through text_view(): a server row holds many optional texts.
std::optional<std::string_view> Row::opt_text_view(int column) {
  const int type = type_of(column);
  // A wrong type looks absent here, just as NULL does; the recorded fault is what tells them
  // apart.
  if (!accept(column, type, SQLITE_TEXT, true) || type == SQLITE_NULL) return std::nullopt;
  const std::string_view bytes = text_bytes(stmt_, column);
  if (!is_valid_utf8(bytes)) {
    fault(column, "Invalid UTF-8 text");
    return std::string_view();
  }
  return bytes;
}

std::string Row::text(int column) { return std::string(text_view(column)); }

std::optional<std::string> Row::opt_text(int column) {
  const auto bytes = opt_text_view(column);
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

std::int64_t Row::i64(int column) {
  if (!accept(column, type_of(column), SQLITE_INTEGER, false)) return 0;
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Row::opt_i64(int column) {
  const int type = type_of(column);
  if (!accept(column, type, SQLITE_INTEGER, true) || type == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

std::uint64_t Row::u64(int column) {
  const std::int64_t value = i64(column);
  // A fault in i64() yields 0, which passes this check, so it is not reported as a range error.
  if (value < 0) {
    fault(column, "Integer " + std::to_string(value) + " out of range");
    return 0;
  }
  return static_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> Row::opt_u64(int column) {
  const int type = type_of(column);
  if (!accept(column, type, SQLITE_INTEGER, true) || type == SQLITE_NULL) return std::nullopt;
  // The value is present at this point, so a negative one comes back as 0 with a fault, not as
  // absent.
  return u64(column);
}

// An integer is read as a double.
double Row::f64(int column) {
  const int type = type_of(column);
  // Integers beyond 2^53 in magnitude may be rounded, as a double cannot hold them all.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
  if (!accept(column, type, SQLITE_FLOAT, false)) return 0.0;
  return sqlite3_column_double(stmt_, column);
}

std::optional<double> Row::opt_f64(int column) {
  // A bad column index is not NULL either, so it goes on to f64(), which records the fault.
  if (type_of(column) == SQLITE_NULL) return std::nullopt;
  return f64(column);
}

bool Row::flag(int column) { return i64(column) != 0; }

std::optional<bool> Row::opt_flag(int column) {
  const auto value = opt_i64(column);
  if (!value) return std::nullopt;
  return *value != 0;
}

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      row_error_(std::exchange(other.row_error_, std::nullopt)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is released before its pointer is overwritten. Finalizing null
    // does nothing, so a moved-from object can be assigned to or destroyed.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    row_error_ = std::exchange(other.row_error_, std::nullopt);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

Result<void> Statement::error_from_code(int code) {
  if (code == SQLITE_OK) return {};
  return fail(connection_error(db_));
}

Result<void> Statement::bind_null(int index) { return error_from_code(sqlite3_bind_null(stmt_, index)); }

Result<void> Statement::bind_i64(int index, std::int64_t value) {
  return error_from_code(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_u64(int index, std::uint64_t value) {
  // SQLite integers are signed 64-bit: 9223372036854775808 would wrap to a negative number if it
  // were cast.
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(app_error_from_sqlite("Integer " + std::to_string(value) + " out of range for parameter " +
                                      std::to_string(index)));
  }
  return bind_i64(index, static_cast<std::int64_t>(value));
}

Result<void> Statement::bind_f64(int index, double value) {
  return error_from_code(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text before the bind returns; SQLITE_STATIC keeps only
  // the pointer, which is why bind_all_in_place() demands that the text outlive the step.
  const auto lifetime = texts_in_place_ ? SQLITE_STATIC : SQLITE_TRANSIENT;
  return error_from_code(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), lifetime, SQLITE_UTF8));
}

Result<void> Statement::bind_value(int index, const SqlValue& value) {
  return std::visit([&](const auto& held) { return bind_at(index, held); }, value);
}

// SQLite runs a statement with unbound parameters as if they were NULL, so a missing argument has
// to be caught here. The count is the highest parameter number: a query using ?1 twice and ?2 once
// needs 2.
Result<void> Statement::check_parameter_count(int given) {
  const int needed = parameter_count();
  if (given == needed) return {};
  return fail(app_error_from_sqlite("Wrong number of parameters passed to query. Got " + std::to_string(given) +
                                    ", needed " + std::to_string(needed)));
}

// Its code repeats the last step's failure, which that step already reported.
void Statement::reset() { (void)sqlite3_reset(stmt_); }

Result<bool> Statement::step() {
  row_error_.reset();
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(connection_error(db_));
}

// ---- Connection

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  // The name is a file path, never a URI. SQLite may be built to read "file:" names as URIs
  // whatever the flags say, so a relative name is anchored to the working directory.
  const std::string name = path.starts_with('/') || path.empty() ? path : "./" + path;
  const int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, so it is wrapped before the code
  // is checked and gets closed on the error path too.
  Connection connection(raw);
  if (code != SQLITE_OK) {
    // The handle is null when SQLite could not allocate it; then only the code can supply a
    // message.
    const std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(code);
    return fail(app_error_from_sqlite(message + ": " + path));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kDefaultBusyTimeoutMs);
  return connection;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // With close_v2, a connection that still has unfinalized statements stays allocated until the
    // last of them is finalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // The length is passed because a string_view need not end in a zero byte.
  const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  Statement statement(db_, stmt);
  if (code != SQLITE_OK) return fail(connection_error(db_));
  // SQLite reports success with no statement for blank or comment-only text.
  if (!stmt) return fail(app_error_from_sqlite("Query is empty"));
  // A second statement after the first would be silently dropped; refuse it instead.
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  // "SELECT 1; " passes, while "SELECT 1; SELECT 2" is refused, and so is a comment after the
  // semicolon.
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return fail(app_error_from_sqlite("Multiple statements provided"));
  }
  return statement;
}

Result<std::int64_t> Connection::finish_execute(Statement& stmt) {
  auto has_row = CVN_TRY(stmt.step());
  if (has_row) return fail(app_error_from_sqlite("Execute returned results - did you mean to call query?"));
  // Statements other than INSERT, UPDATE or DELETE leave SQLite's count alone, so for those this
  // is the number from an earlier write.
  return changes();
}

std::optional<std::string> Connection::execute_batch_quiet(std::string_view script) {
  const char* at = script.data();
  const char* const end = script.data() + script.size();
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Each statement is compiled only after the one before it has run, so it can use a table that
    // one created. A failure ends the script, but earlier statements stay applied unless a
    // transaction around them is rolled back.
    if (sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &raw, &tail) != SQLITE_OK) {
      return std::string(sqlite3_errmsg(db_));
    }
    Statement stmt(db_, raw);
    at = tail;
    if (!raw) continue;  // white space or a comment
    int code;
    // Rows a statement returns are discarded; stepping on to the end lets it complete.
    while ((code = sqlite3_step(raw)) == SQLITE_ROW) {}
    if (code != SQLITE_DONE) return std::string(sqlite3_errmsg(db_));
  }
  return std::nullopt;
}

Result<void> Connection::execute_batch(std::string_view script) {
  if (auto error = execute_batch_quiet(script)) return fail(app_error_from_sqlite(*error));
  return {};
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Result<Connection::ChangeMark> Connection::change_mark() {
  const auto version = CVN_TRY(query_optional("PRAGMA data_version", [](Row& row) { return row.i64(0); }));
  // This total keeps growing for the life of the connection, so two writes of one row each still
  // move the mark, where changes() would read 1 both times.
  return ChangeMark{.data_version = version.value_or(0), .own_changes = sqlite3_total_changes64(db_)};
}

// After a successful COMMIT autocommit is back on and this does nothing; after a COMMIT that
// failed and left the transaction open, it rolls back.
Connection::RollbackOnExit::~RollbackOnExit() { rollback_open_transaction(connection); }

void rollback_open_transaction(Connection& connection) {
  // It runs while unwinding or failing, where the first error is the one reported.
  if (!connection.autocommit()) (void)connection.execute_batch_quiet("ROLLBACK");
}

Result<std::int64_t> execute_with_text_param(Connection& connection, std::string_view sql, std::string_view text) {
  return connection.execute(sql, text);
}

}  // namespace corvane
