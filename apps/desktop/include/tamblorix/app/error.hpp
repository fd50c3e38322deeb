#pragma once

// CmdError: the one failure type of every command. It is built from a DriveError of the shared
// catalogue, takes a fresh correlation id, and is sent to the user interface as the error report
// (seven members, always all present). Building one writes exactly one "command failed" warning,
// so every such log line marks a real failure.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tamblorix/contracts/error.hpp"
#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/sync/error.hpp"

namespace tamblorix::app::error {

using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::error::ErrorReport;
using contracts::error::Severity;

// Move-only: the report lives in one allocation of its own, made when the error is built, and the
// error travels as that pointer afterwards. A moved-from CmdError may only be destroyed or
// assigned to.
class CmdError {
 public:
  // Takes the kind's severity and retry flag from the catalogue and its message and recommended
  // action from the message table (by code and detail, messages.hpp), keeps the detail for the
  // kinds that carry one, makes a fresh version-4 correlation id and logs the failure.
  // The conversions from the lower components' errors are implicit on purpose: they are the one
  // crossing of each error type, so `TRY`/`CO_TRY` carry a failure up to a command unchanged.
  CmdError(DriveError error);  // NOLINT(google-explicit-constructor)
  // provider_to_drive of the error.
  CmdError(const provider_api::ProviderError& error);  // NOLINT(google-explicit-constructor)
  // sync_to_drive of the error.
  CmdError(const sync::error::SyncError& error);  // NOLINT(google-explicit-constructor)

  // invalid_input with `code` as detail: argument checks ("node_id:invalid").
  [[nodiscard]] static CmdError invalid(std::string_view code);
  // internal with `code` as detail ("runtime:join").
  [[nodiscard]] static CmdError internal(std::string_view code);
  // drive_locked, without detail: no drive, or one without the key session a step needs.
  [[nodiscard]] static CmdError drive_locked();

  CmdError(CmdError&&) noexcept = default;
  CmdError& operator=(CmdError&&) noexcept = default;
  CmdError(const CmdError&) = delete;
  CmdError& operator=(const CmdError&) = delete;
  ~CmdError() = default;

  [[nodiscard]] ErrorKind kind() const { return record_->kind; }
  [[nodiscard]] const ErrorReport& report() const { return record_->report; }
  [[nodiscard]] const std::string& code() const { return record_->report.code; }
  [[nodiscard]] const std::string& detail() const { return record_->report.detail; }

 private:
  struct Record {
    ErrorKind kind;
    ErrorReport report;
  };
  std::unique_ptr<Record> record_;
};

template <class T>
using CmdResult = std::expected<T, CmdError>;

// The report as the JSON object the interface receives: code, correlationId, detail, message,
// recommendedAction, retryable, severity (a JSON object value keeps its members in byte order
// of their names; readers take them by name).
[[nodiscard]] nlohmann::json to_json(const ErrorReport& report);

// A storage-provider failure met directly by a command. The kind decides the error kind; the
// detail is the provider's kind code followed, where the provider said why, by ": " and its own
// words (an address refused by the plain-HTTP rule, a status line, a host that did not answer),
// so the user learns the cause. Missing objects and integrity failures keep no detail, as their
// words would be storage keys.
[[nodiscard]] DriveError provider_to_drive(const provider_api::ProviderError& error);

// CmdError of provider_to_drive.
[[nodiscard]] CmdError from_provider(const provider_api::ProviderError& error);

// A failure of the sync component. Only its kind decides: a provider failure met through sync is
// always provider_unavailable with the provider's kind code, a catalogue failure internal
// "sync:db", a crypto failure drive_corrupt "sync:crypto", a carried drive error itself, every
// integrity kind object_integrity_failed, the local-state kinds internal "sync:<kind>".
[[nodiscard]] DriveError sync_to_drive(const sync::error::SyncError& error);

// CmdError of sync_to_drive.
[[nodiscard]] CmdError from_sync(const sync::error::SyncError& error);

// The code text of a kind ("drive_locked" ... "internal"), for logging a failed best-effort step.
[[nodiscard]] std::string_view error_code_name(ErrorKind kind);

}  // namespace tamblorix::app::error
