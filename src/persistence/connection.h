#pragma once

// A thin RAII layer over the SQLite C API. Stores take a `Connection&` and never lock; the caller
// holds the Database lock for the whole step (see persistence/db.h).
//
//   Result<std::vector<Server>> list_account_servers(Connection& c, std::string_view account_id) {
//     return c.query_all("SELECT id, name, ssh_port, is_ready FROM servers WHERE account_id = ?1",
//                        [](Row& row) {
//                          return Server{.id = row.text(0), .name = row.text(1),
//                                        .ssh_port = row.opt_i64(2), .is_ready = row.opt_flag(3)};
//                        },
//                        account_id);
//   }
//
//   Result<std::int64_t> changed = c.execute("UPDATE servers SET name = ?1 WHERE id = ?2", name, id);
//
// Parameters bind to ?1, ?2, ... in the order given; their number must match the statement's.
// Accepted: text (string, string_view, const char*), integers, bool (1/0), double, std::nullopt
// or nullptr (NULL), std::optional<T> of those, SqlValue, and SqlParams, which fills as many
// consecutive positions as it holds (for IN lists of any length).
//
// Column reads are typed and strict: text() wants TEXT that is valid UTF-8, i64()/u64() want
// INTEGER, f64() INTEGER or REAL, flag() any INTEGER (non-zero is true); opt_*() also take NULL
// as absent. A read that meets anything else records the first such fault on the row and yields
// a default value; query_all/query_optional/query_each then fail the whole query with it (kind
// database, through app_error_from_sqlite). A row reader may return T or Result<T>.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

namespace detail {
template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<Result<T>> : std::true_type {};
template <typename T>
inline constexpr bool is_result_v = is_result<std::remove_cvref_t<T>>::value;

template <typename T>
struct result_value {
  using type = T;
};
template <typename T>
struct result_value<Result<T>> {
  using type = T;
};
}  // namespace detail

// One result row of a stepping statement; valid until the statement steps again.
class Row {
 public:
  std::string text(int column);
  std::optional<std::string> opt_text(int column);
  // The same checks without a copy: the bytes stay valid until the statement steps again.
  std::string_view text_view(int column);
  std::optional<std::string_view> opt_text_view(int column);
  std::int64_t i64(int column);
  std::optional<std::int64_t> opt_i64(int column);
  // Negative integers are out of range.
  std::uint64_t u64(int column);
  std::optional<std::uint64_t> opt_u64(int column);
  double f64(int column);
  std::optional<double> opt_f64(int column);
  bool flag(int column);
  std::optional<bool> opt_flag(int column);

  bool is_null(int column) const;
  bool failed() const { return error_->has_value(); }

 private:
  friend class Statement;
  Row(sqlite3_stmt* stmt, std::optional<AppError>* error);
  bool fault(int column, std::string_view what);
  // The column's storage class, or -1 for a column the row does not have: one call into SQLite
  // per read, since rows of a large list are read by the hundred thousand.
  int type_of(int column) const;
  bool accept(int column, int type, int wanted_type, bool null_allowed);

  sqlite3_stmt* stmt_;
  std::optional<AppError>* error_;
  int columns_;
};

// A prepared statement; finalized when it goes out of scope.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  // Binds every parameter by position; fails unless they fill the statement's parameters exactly.
  template <typename... P>
  Result<void> bind_all(const P&... params) {
    const int given = (0 + ... + position_count(params));
    CVN_TRY(check_parameter_count(given));
    Result<void> bound;
    if constexpr (sizeof...(P) > 0) {
      int next = 1;
      // Stops at the first failure, which `bound` keeps.
      (void)((bound = bind_one(next, params), bound.has_value()) && ...);
    }
    return bound;
  }

  // As bind_all, but SQLite reads the texts where they are instead of copying them: they must
  // stay alive and unchanged until the statement has stepped, and every later step must follow a
  // fresh binding. For a write that is bound and run at once, many times over.
  template <typename... P>
  Result<void> bind_all_in_place(const P&... params) {
    texts_in_place_ = true;
    auto bound = bind_all(params...);
    texts_in_place_ = false;
    return bound;
  }

  // True when a row is ready to read through row(); false when the statement is done.
  Result<bool> step();
  // Back to the start, keeping the bindings, so that one prepared statement serves many rows.
  void reset();
  // The current row; its read faults are kept until the next step.
  Row row() { return Row(stmt_, &row_error_); }
  // The first read fault of the current row, if any (moved out).
  std::optional<AppError> take_row_error() { return std::exchange(row_error_, std::nullopt); }
  int column_count() const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  Result<void> bind_null(int index);
  Result<void> bind_i64(int index, std::int64_t value);
  Result<void> bind_u64(int index, std::uint64_t value);
  Result<void> bind_f64(int index, double value);
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_value(int index, const SqlValue& value);
  Result<void> check_parameter_count(int given);
  Result<void> error_from_code(int code);

  template <typename T>
  static int position_count(const T& value) {
    if constexpr (std::is_same_v<T, SqlParams>) {
      return static_cast<int>(value.size());
    } else {
      return 1;
    }
  }

  template <typename T>
  Result<void> bind_one(int& next, const T& value) {
    if constexpr (std::is_same_v<T, SqlParams>) {
      for (const SqlValue& element : value) {
        CVN_TRY(bind_value(next++, element));
      }
      return {};
    } else {
      return bind_at(next++, value);
    }
  }

  template <typename T>
  Result<void> bind_at(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
      return bind_null(index);
    } else if constexpr (std::is_same_v<T, bool>) {
      return bind_i64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      return bind_u64(index, value);
    } else if constexpr (std::is_integral_v<T>) {
      return bind_i64(index, value);
    } else if constexpr (std::is_floating_point_v<T>) {
      return bind_f64(index, static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, SqlValue>) {
      return bind_value(index, value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return bind_text(index, std::string_view(value));
    } else {
      static_assert(std::is_same_v<T, std::optional<typename T::value_type>>, "unsupported SQL parameter type");
      if (!value) return bind_null(index);
      return bind_at(index, *value);
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<AppError> row_error_;
  bool texts_in_place_ = false;
};

// The SQLite connection; closed when it goes out of scope.
class Connection {
 public:
  static constexpr int kDefaultBusyTimeoutMs = 5000;

  // Opens read-write, creating the file, URI names allowed, without SQLite's own connection
  // mutex (the caller serialises all use), with extended result codes and the busy timeout set.
  // A failure is SQLite's message, ": " and the path.
  static Result<Connection> open(const std::string& path);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view sql);

  // Runs one statement that returns no rows; the number of rows it changed.
  template <typename... P>
  Result<std::int64_t> execute(std::string_view sql, const P&... params) {
    auto stmt = CVN_TRY(prepare_bound(sql, params...));
    return finish_execute(stmt);
  }

  // Every row through `read` (T(Row&) or Result<T>(Row&)); fails whole on the first bad row.
  template <typename Reader, typename... P>
  auto query_all(std::string_view sql, Reader&& read, const P&... params)
      -> Result<std::vector<typename detail::result_value<std::invoke_result_t<Reader&, Row&>>::type>> {
    using T = typename detail::result_value<std::invoke_result_t<Reader&, Row&>>::type;
    std::vector<T> rows;
    CVN_TRY(query_each(
        sql,
        [&](Row& row) -> Result<void> {
          rows.push_back(CVN_TRY(read_row(read, row)));
          return {};
        },
        params...));
    return rows;
  }

  // The first row through `read`, or none when there is no row.
  template <typename Reader, typename... P>
  auto query_optional(std::string_view sql, Reader&& read, const P&... params)
      -> Result<std::optional<typename detail::result_value<std::invoke_result_t<Reader&, Row&>>::type>> {
    using T = typename detail::result_value<std::invoke_result_t<Reader&, Row&>>::type;
    auto stmt = CVN_TRY(prepare_bound(sql, params...));
    auto has_row = CVN_TRY(stmt.step());
    if (!has_row) return std::optional<T>{};
    Row row = stmt.row();
    auto value = read_row(read, row);
    if (auto fault = stmt.take_row_error()) return fail(std::move(*fault));
    return std::optional<T>(CVN_TRY(std::move(value)));
  }

  // Calls `on_row` (void(Row&) or Result<void>(Row&)) for each row; stops at the first failure.
  template <typename OnRow, typename... P>
  Result<void> query_each(std::string_view sql, OnRow&& on_row, const P&... params) {
    auto stmt = CVN_TRY(prepare_bound(sql, params...));
    while (true) {
      auto has_row = CVN_TRY(stmt.step());
      if (!has_row) return {};
      Row row = stmt.row();
      Result<void> handled;
      if constexpr (detail::is_result_v<std::invoke_result_t<OnRow&, Row&>>) {
        handled = on_row(row);
      } else {
        on_row(row);
      }
      if (auto fault = stmt.take_row_error()) return fail(std::move(*fault));
      if (!handled) return handled;
    }
  }

  // Runs a script of statements without parameters, one after another.
  Result<void> execute_batch(std::string_view script);
  // The same, but a failure is SQLite's bare message and nothing is logged (migrations, rollback).
  std::optional<std::string> execute_batch_quiet(std::string_view script);

  // BEGIN DEFERRED, `body(Connection&)` (returning Result<T>), COMMIT. Whenever it ends, early or
  // after COMMIT, an open transaction is rolled back (rollback_open_transaction). Reports the
  // first error: the body's, or COMMIT's. Inside a transaction already open, the body runs under
  // a savepoint instead: its failure undoes only its own writes, and its success commits nothing
  // until the outer transaction does.
  template <typename Body>
  auto transaction(Body&& body) -> std::invoke_result_t<Body&, Connection&> {
    using R = std::invoke_result_t<Body&, Connection&>;
    static_assert(detail::is_result_v<R>, "a transaction body returns Result<T>");
    if (!autocommit()) {
      CVN_TRY(execute_batch("SAVEPOINT cvn_nested"));
      R result = body(*this);
      if (result) {
        if (auto released = execute_batch("RELEASE cvn_nested"); !released) {
          result = R(std::unexpect, std::move(released.error()));
        }
      }
      // The caller gets the first error, the body's or RELEASE's.
      if (!result) (void)execute_batch_quiet("ROLLBACK TO cvn_nested; RELEASE cvn_nested");
      return result;
    }
    CVN_TRY(execute_batch("BEGIN DEFERRED"));
    RollbackOnExit rollback{*this};
    R result = body(*this);
    if (!result) return result;
    CVN_TRY(execute_batch("COMMIT"));
    return result;
  }

  // Where the database stands. Two equal marks mean nothing was written to it in between: by
  // another connection (SQLite's data version) or by this one (its count of changed rows). Taken
  // inside a transaction, a mark belongs to what that transaction reads.
  struct ChangeMark {
    std::int64_t data_version = 0;
    std::int64_t own_changes = 0;
    bool operator==(const ChangeMark&) const = default;
  };
  Result<ChangeMark> change_mark();

  // False while a transaction is open.
  bool autocommit() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  struct RollbackOnExit {
    Connection& connection;
    ~RollbackOnExit();
  };

  template <typename... P>
  Result<Statement> prepare_bound(std::string_view sql, const P&... params) {
    auto stmt = CVN_TRY(prepare(sql));
    CVN_TRY(stmt.bind_all(params...));
    return stmt;
  }

  Result<std::int64_t> finish_execute(Statement& stmt);

  template <typename Reader>
  static auto read_row(Reader& read, Row& row)
      -> Result<typename detail::result_value<std::invoke_result_t<Reader&, Row&>>::type> {
    return read(row);
  }

  sqlite3* db_ = nullptr;
};

// Rolls back when the connection is not in autocommit mode; an error of that ROLLBACK is ignored.
void rollback_open_transaction(Connection& connection);

// Prepares `sql`, which must have exactly one parameter, binds `text` to ?1, runs it and returns
// the number of rows it changed.
Result<std::int64_t> execute_with_text_param(Connection& connection, std::string_view sql, std::string_view text);

}  // namespace corvane
