/*
 * Pins the texts an AppError turns into: the word for its kind, the JSON value handed to the
 * interface and the plain Display text. The cases build errors directly or through the converters
 * for SQLite, JSON and background tasks, then compare kind and message together. Redaction happens
 * in the JSON step alone, so the error object, its Display text and the log record keep the raw
 * message.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include "commands/command_args.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

TEST(AppError, KindWordsInIndexOrder) {
  // The position in this list is part of the check, so a new kind has to be placed at the index
  // that equals its enumerator value.
  const std::vector<std::pair<ErrorKind, std::string>> expected = {
      {ErrorKind::validation, "validation"},
      {ErrorKind::not_found, "not_found"},
      {ErrorKind::conflict, "conflict"},
      {ErrorKind::secret_store, "secret_store"},
      {ErrorKind::dizoz_auth, "dizoz_auth"},
      {ErrorKind::dizoz_rate_limited, "dizoz_rate_limited"},
      {ErrorKind::dizoz_api, "dizoz_api"},
      {ErrorKind::network, "network"},
      {ErrorKind::ssh, "ssh"},
      {ErrorKind::database, "database"},
      {ErrorKind::cancelled, "cancelled"},
      {ErrorKind::internal, "internal"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(expected[i].first), i);
    EXPECT_EQ(error_kind_word(expected[i].first), expected[i].second);
  }
}

TEST(AppError, IpcValueIsKindThenRedactedMessage) {
  EXPECT_EQ(app_error_to_ipc_value(AppError::validation("Port must be between 1 and 65535.")),
            R"({"kind":"validation","message":"Port must be between 1 and 65535."})");
  // An empty message still yields the "message" key, so a reader of the JSON can rely on both keys
  // being there.
  EXPECT_EQ(app_error_to_ipc_value(AppError::internal("")), R"({"kind":"internal","message":""})");
  // This one message exercises two steps: the word Bearer stays while the twelve characters after
  // it become [REDACTED], and the inner quotes are escaped for JSON.
  const AppError secret{ErrorKind::dizoz_api, "failed with Bearer abcdefghijkl and \"quote\""};
  EXPECT_EQ(app_error_to_ipc_value(secret),
            R"({"kind":"dizoz_api","message":"failed with Bearer [REDACTED] and \"quote\""})");
  // The Display text keeps the secret; only the interface's copy is redacted.
  EXPECT_EQ(fmt_app_error(secret), "failed with Bearer abcdefghijkl and \"quote\"");
  EXPECT_EQ(fmt_app_error(server_not_found()), "Server not found.");
}

TEST(AppError, SqliteErrorsAreLoggedUnredacted) {
  // The capture has to exist before the conversion, because the conversion itself writes the log
  // record.
  testing::LogCapture capture;
  const AppError error = app_error_from_sqlite("UNIQUE constraint failed: servers.id token=abc");
  EXPECT_EQ(error.kind, ErrorKind::database);
  EXPECT_EQ(error.message, "Local database error: UNIQUE constraint failed: servers.id token=abc");
  const auto logged = capture.find("corvane_lib::error", "database error");
  // A fatal check, since the lines below index logged[0] and would read past an empty result.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, LogLevel::error);
  ASSERT_EQ(logged[0].fields.size(), 1u);
  EXPECT_EQ(logged[0].fields[0].name, "error");
  EXPECT_EQ(logged[0].fields[0].value, "UNIQUE constraint failed: servers.id token=abc");
}

TEST(AppError, CommonMessages) {
  testing::LogCapture capture;
  EXPECT_EQ(app_error_from_json("trailing characters"),
            (AppError{ErrorKind::internal, "Data serialization error: trailing characters"}));
  // Checked right after the JSON conversion, so it shows that this converter, unlike the SQLite
  // one, writes no log record.
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(app_error_from_task("panicked"), (AppError{ErrorKind::internal, "Background task failed: panicked"}));
  EXPECT_EQ(database_lock_poisoned(), (AppError{ErrorKind::internal, "Database lock poisoned"}));
  EXPECT_EQ(health_run_not_found(), (AppError{ErrorKind::not_found, "Health run not found."}));
  EXPECT_EQ(company_account_not_found(), (AppError{ErrorKind::not_found, "Company account not found."}));
  EXPECT_EQ(connection_profile_not_found(), (AppError{ErrorKind::not_found, "Connection profile not found."}));
}

}  // namespace
}  // namespace corvane
